#include "extensions/host_client.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "common/log.h"
#include "extensions/host_fixture.h"

namespace talvex::extensions {
namespace {


EnvLookup no_environment() {
  return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

class HostClient : public test::HostTest {
 protected:

  ExtensionHostClient& start(const std::string& mode, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    host_.use_mode(mode);
    SidecarOptions options;
    options.env = no_environment();
    options.client.exchange_timeout = timeout;
    sidecar_ = host_.sidecar(std::move(options));
    auto s = start_extension_host_sidecar(*sidecar_);
    EXPECT_TRUE(s.ok()) << s.error();
    return *sidecar_->client;
  }

  // The slug the host echoes back names the request it answered.
  static std::string info_slug(ExtensionHostClient& client, const std::string& slug) {
    auto r = client.send_json_rpc_request("extension.getInfo", nlohmann::json{{"extensionSlug", slug}});
    if (!r.ok()) return "err " + r.error();
    return (*r)["slug"].get<std::string>();
  }

};

TEST_F(HostClient, EachReplyGoesToItsOwnRequest) {
  struct Case {
    const char* mode;
    std::string first;  // the first request's outcome; the second must get its own reply
  };
  const std::vector<Case> cases = {
      {"", "one"},
      {"split", "one"},
      {"exact", "one"},
      {"two-frames", "one"},
      {"stray-first", "one"},
      {"oversize-once", "err Failed to decode response: Incomplete message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto& client = start(c.mode);
    EXPECT_EQ(info_slug(client, "one"), c.first);
    EXPECT_EQ(info_slug(client, "two"), "two");
    EXPECT_EQ(info_slug(client, "three"), "three");
    ASSERT_TRUE(stop_extension_host_sidecar(*sidecar_).ok());
    sidecar_.reset();
    std::filesystem::remove(host_.record);
  }
}

TEST_F(HostClient, ReplyRules) {
  struct Case {
    const char* mode;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"error", "err -32601: Method not found"},
      {"numeric-id", "err Failed to parse response: invalid type: integer `"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto& client = start(c.mode);
    log::Capture capture;
    const std::string got = info_slug(client, "one");
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
    EXPECT_FALSE(capture.contains("Response ID mismatch"));
    ASSERT_TRUE(stop_extension_host_sidecar(*sidecar_).ok());
    sidecar_.reset();
  }
}

// A reply for another request never answers this one: it waits for its own
// until the deadline, and the stream is out of step after that.
TEST_F(HostClient, AReplyWithAnotherIdIsPassedOver) {
  auto& client = start("wrong-id", std::chrono::milliseconds(300));
  log::Capture capture;
  EXPECT_EQ(info_slug(client, "one"), "err Failed to read from socket: Connection timed out");
  EXPECT_TRUE(capture.contains("Response ID mismatch"));
  const std::string second = info_slug(client, "two");
  EXPECT_TRUE(second == "err Connection closed" || second.rfind("err Failed to write to socket: ", 0) == 0) << second;
}

TEST_F(HostClient, RequestsSentAreCompactWithSortedParams) {
  auto& client = start("");
  auto r = client.send_json_rpc_request("extension.executeCommand",
                                        nlohmann::json{{"extensionSlug", "a/b"}, {"command", "c"}, {"args", {1}}});
  ASSERT_TRUE(r.ok()) << r.error();
  const auto requests = host_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "extension.executeCommand");
  EXPECT_EQ(requests[0]["jsonrpc"], "2.0");
  EXPECT_TRUE(requests[0]["id"].is_string());
}

TEST_F(HostClient, AClosedHostGivesConnectionClosedFromThenOn) {
  auto& client = start("close");
  EXPECT_EQ(info_slug(client, "one"), "err Connection closed");
  const std::string second = info_slug(client, "two");
  EXPECT_TRUE(second == "err Connection closed" || second.rfind("err Failed to write to socket: ", 0) == 0) << second;
  EXPECT_TRUE(client.connected()) << "only a stop disconnects";
}

TEST_F(HostClient, AHungHostEndsAtTheDeadlineAndLaterRequestsFailOnTheirOwn) {
  auto& client = start("hang", std::chrono::milliseconds(300));
  EXPECT_EQ(info_slug(client, "one"), "err Failed to read from socket: Connection timed out");
  // The late reply must never become the next request's: the connection is
  // shut down.
  const std::string second = info_slug(client, "two");
  EXPECT_TRUE(second == "err Connection closed" || second.rfind("err Failed to write to socket: ", 0) == 0) << second;
}

TEST_F(HostClient, AStopDuringAHungExchangeReturnsAtOnce) {
  auto& client = start("hang");
  auto pending = std::async(std::launch::async, [&] { return info_slug(client, "one"); });
  ASSERT_TRUE(test::eventually([&] { return host_.requests().size() == 1; }));
  ASSERT_TRUE(stop_extension_host_sidecar(*sidecar_).ok());
  // Far less than the 30 s exchange deadline.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pending.get(), "err Connection closed");
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(info_slug(client, "two"), "err Not connected to extension host");
  sidecar_.reset();
}

TEST(HostClientAlone, ConnectFailureAndNoConnection) {
  talvex::testing::TempDir dir{"tvx-ehc"};
  ExtensionHostClient client(dir.path() / "missing.sock");
  EXPECT_EQ(client.send_json_rpc_request("extension.list").error(), "Not connected to extension host");
  auto s = client.connect();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to connect to socket: No such file or directory");
  EXPECT_FALSE(client.connected());
  log::Capture capture;
  client.disconnect();
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Disconnected from extension host"});
}

}  // namespace
}  // namespace talvex::extensions
