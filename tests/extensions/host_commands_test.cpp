#include "extensions/host_commands.h"

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/args.h"
#include "commands/registry.h"
#include "extensions/host_fixture.h"
#include "extensions/inngest_state.h"
#include "support/command_app.h"
#include "support/loopback_port.h"

namespace talvex::extensions {
namespace {

using talvex::testing::call;

EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// The commands over a sidecar on the stand-in host, stopped at first.
class HostCommands : public test::HostTest {
 protected:

  runtime::App& app(const std::string& mode, std::map<std::string, std::string> host_env = {},
                    bool fill_inngest = true) {
    host_.use_mode(mode, host_env);
    SidecarOptions options;
    options.env = environment({});
    sidecar_ = host_.sidecar(std::move(options));
    auto inngest = std::make_shared<InngestState>();
    if (fill_inngest) inngest->sidecar.with([&](auto& slot) { slot = sidecar_; });
    auto registry = std::make_shared<commands::Registry>();
    EXPECT_TRUE(register_extension_host_commands(*registry).ok());
    app_ = talvex::testing::command_app(registry, host_.root / "data", [&](runtime::Builder& b) {
      b.manage(inngest).manage(sidecar_);
    });
    return *app_;
  }

  std::unique_ptr<runtime::App> app_;
};

const std::string kInfo =
    R"({"slug":"acme/hello","name":"Hello","version":"1.2.3","description":null,"publisher":"acme",)"
    R"("commands":[{"id":"hello.say","title":"Say hello","category":null}]})";

TEST_F(HostCommands, AnswersAndTexts) {
  struct Case {
    const char* what;
    std::string mode;
    std::map<std::string, std::string> host_env;
    std::string command;
    nlohmann::json args;
    std::string expected;
    bool running_after;
  };
  const std::string not_array = R"({"slug":"x"})";
  const std::vector<Case> cases = {
      {"list starts the host", "", {}, "list_extensions", nlohmann::json::object(), "ok [" + kInfo + "]", true},
      {"info", "", {}, "get_extension_info", {{"extensionSlug", "acme/hello"}}, "ok " + kInfo, true},
      {"empty slug starts the host first", "", {}, "get_extension_info", {{"extensionSlug", ""}},
       "err Extension slug cannot be empty", true},
      {"empty command starts nothing", "", {}, "execute_extension_command",
       {{"extensionSlug", "a/b"}, {"command", ""}, {"args", nlohmann::json::array()}}, "err Command cannot be empty", false},
      {"empty slug starts nothing", "", {}, "execute_extension_command",
       {{"extensionSlug", ""}, {"command", "c"}, {"args", nlohmann::json::array()}}, "err Extension slug cannot be empty",
       false},
      {"a socket time-out, wrapped", "nobind", {}, "execute_extension_command",
       {{"extensionSlug", "a/b"}, {"command", "c"}, {"args", nlohmann::json::array()}},
       "err Failed to start extension host: Timeout waiting for extension host socket (needed for command 'c' on "
       "extension 'a/b')",
       false},
      {"a start failure as it came", "exit:3", {}, "list_extensions", nlohmann::json::object(),
       "err Extension host exited with status: 3", false},
      {"install without version", "", {}, "install_extension", {{"extensionSlug", "acme/hello"}},
       R"(ok {"success":true,"extension_slug":"acme/hello","version":"latest","message":"Extension installed successfully"})",
       true},
      {"install with both", "", {}, "install_extension",
       {{"extensionSlug", "acme/hello"}, {"version", "2.0.0"}, {"sourceUrl", "https://x.test/a.zip"}},
       R"(ok {"success":true,"extension_slug":"acme/hello","version":"2.0.0","message":"Extension installed successfully"})",
       true},
      {"uninstall", "", {}, "uninstall_extension", {{"extensionSlug", "acme/hello"}},
       R"(ok {"success":true,"extension_slug":"acme/hello","message":"Extension uninstalled successfully"})", true},
      {"uninstall with a null result", "null-result", {}, "uninstall_extension", {{"extensionSlug", "acme/hello"}},
       "err Failed to uninstall extension 'acme/hello': No result in response", true},
      {"a host error, wrapped", "error", {}, "get_extension_info", {{"extensionSlug", "x/y"}},
       "err Failed to get extension info for 'x/y': -32601: Method not found", true},
      {"a list that is not an array", "", {{"TALVEX_TEST_HOST_LIST", not_array}}, "list_extensions",
       nlohmann::json::object(), "err Invalid extension list response: invalid type: map, expected a sequence", true},
      {"an element without commands", "", {{"TALVEX_TEST_HOST_LIST", R"([{"slug":"a","name":"b","version":"1"}])"}},
       "list_extensions", nlohmann::json::object(), "err Invalid extension list response: missing field `commands`", true},
      {"false comes back unchanged", "", {{"TALVEX_TEST_HOST_RESULT", "false"}}, "execute_extension_command",
       {{"extensionSlug", "a/b"}, {"command", "c"}, {"args", {1, "two"}}}, "ok false", true},
      {"zero", "", {{"TALVEX_TEST_HOST_RESULT", "0"}}, "execute_extension_command",
       {{"extensionSlug", "a/b"}, {"command", "c"}, {"args", nlohmann::json::array()}}, "ok 0", true},
      {"an empty text", "", {{"TALVEX_TEST_HOST_RESULT", R"("")"}}, "execute_extension_command",
       {{"extensionSlug", "a/b"}, {"command", "c"}, {"args", nlohmann::json::array()}}, R"(ok "")", true},
      {"null is an error", "", {{"TALVEX_TEST_HOST_RESULT", "null"}}, "execute_extension_command",
       {{"extensionSlug", "a/b"}, {"command", "c"}, {"args", nlohmann::json::array()}},
       "err Extension command failed: No result in response (extension: a/b, command: c)", true},
      {"args must be a list", "", {}, "execute_extension_command",
       {{"extensionSlug", "a/b"}, {"command", "c"}, {"args", {{"k", 1}}}},
       "err invalid args `args` for command `execute_extension_command`: invalid type: map, expected a sequence", false},
      {"start", "", {}, "start_extension_host", nlohmann::json::object(), R"(ok "Extension host started successfully")",
       true},
      {"status when stopped", "", {}, "get_extension_host_status", nlohmann::json::object(),
       R"(ok {"running":false,"message":"Extension host is not running"})", false},
      {"stop when stopped", "", {}, "stop_extension_host", nlohmann::json::object(),
       R"(ok "Extension host stopped successfully")", false},
  };
  for (const auto& c : cases) {
    auto& a = app(c.mode, c.host_env);
    const std::string got = call(a, c.command, c.args);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.what << ": " << got;
    EXPECT_EQ(is_running(*sidecar_), c.running_after) << c.what;
    EXPECT_TRUE(stop_extension_host_sidecar(*sidecar_).ok());
    std::filesystem::remove(host_.record);
  }
}

TEST_F(HostCommands, RequestsCarryTheParts) {
  auto& a = app("");
  ASSERT_EQ(call(a, "install_extension", {{"extensionSlug", "acme/hello"}, {"version", "9"}}).substr(0, 2), "ok");
  ASSERT_EQ(call(a, "execute_extension_command",
                 {{"extensionSlug", "a/b"}, {"command", "run"}, {"args", {{{"z", 1}, {"a", 2}}, nullptr}}}),
            R"(ok {"args":[{"a":2,"z":1},null],"command":"run","extensionSlug":"a/b"})");
  const auto requests = host_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "extension.install");
  EXPECT_EQ(requests[0]["params"], nlohmann::json::parse(R"({"extensionSlug":"acme/hello","sourcePath":null,"sourceUrl":null})"));
  EXPECT_EQ(requests[1]["method"], "extension.executeCommand");
  EXPECT_EQ(call(a, "get_extension_host_status"), R"(ok {"running":true,"message":"Extension host is running"})");
  EXPECT_EQ(call(a, "stop_extension_host"), R"(ok "Extension host stopped successfully")");
  EXPECT_EQ(call(a, "get_extension_host_status"), R"(ok {"running":false,"message":"Extension host is not running"})");
}

TEST_F(HostCommands, AnEmptyInngestState) {
  auto& a = app("", {}, false);
  EXPECT_EQ(call(a, "list_extensions"), "err Sidecar not initialized");
  EXPECT_EQ(call(a, "get_extension_info", {{"extensionSlug", "a"}}), "err Sidecar not initialized");
  EXPECT_EQ(call(a, "install_extension", {{"extensionSlug", "a"}}), "err Sidecar not initialized");
  EXPECT_EQ(call(a, "uninstall_extension", {{"extensionSlug", "a"}}), "err Sidecar not initialized");
  EXPECT_EQ(call(a, "execute_extension_command", {{"extensionSlug", "a"}, {"command", "c"}, {"args", nlohmann::json::array()}}),
            "err Extension host sidecar not initialized");
  EXPECT_TRUE(host_.launches().empty());
}

TEST(HostCommandsBare, MissingStatesFailBeforeTheBody) {
  talvex::testing::TempDir dir{"tvx-ehb"};
  auto registry = std::make_shared<commands::Registry>();
  ASSERT_TRUE(register_extension_host_commands(*registry).ok());
  auto app = talvex::testing::command_app(registry, dir.path());
  EXPECT_EQ(call(*app, "start_extension_host"), "err " + commands::state_not_managed("sidecarState", "start_extension_host"));
  EXPECT_EQ(call(*app, "list_extensions"), "err " + commands::state_not_managed("inngestState", "list_extensions"));
}

// A loopback server that answers every path with one status and records
// the paths it saw.
class HealthServer {
 public:
  explicit HealthServer(int status) {
    server_.Get(".*", [this, status](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      paths_.push_back(request.path);
      response.status = status;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop has begun is lost, and the join would wait forever.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~HealthServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

std::string health(const std::optional<std::string>& base) {
  talvex::testing::TempDir dir{"tvx-ehh"};
  std::map<std::string, std::string> env;
  if (base) env["INNGEST_BASE_URL"] = *base;
  auto registry = std::make_shared<commands::Registry>();
  EXPECT_TRUE(register_extension_host_commands(*registry, {environment(env)}).ok());
  auto app = talvex::testing::command_app(registry, dir.path(),
                                          [](runtime::Builder& b) { b.manage(std::make_shared<InngestState>()); });
  return call(*app, "get_inngest_connection_status");
}

TEST(InngestHealth, StatusByTheHealthPath) {
  {
    HealthServer server(200);
    EXPECT_EQ(health(server.base()), R"(ok {"connected":true,"url":")" + server.base() +
                                         R"(","message":"Connected to Inngest server at )" + server.base() + R"("})");
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/api/health"});
  }
  {
    HealthServer server(404);
    EXPECT_EQ(health(server.base()), R"(ok {"connected":false,"url":")" + server.base() +
                                         R"(","message":"Cannot connect to Inngest server at )" + server.base() + R"("})");
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/api/health"}) << "a response, so no fallback";
  }
  {
    HealthServer server(204);
    const std::string base = server.base() + "/";
    EXPECT_EQ(health(base).substr(0, 20), R"(ok {"connected":true)");
    EXPECT_EQ(server.paths(), std::vector<std::string>{"//api/health"});
  }
  const std::string nobody = "http://127.0.0.1:" + std::to_string(talvex::testing::closed_loopback_port());
  EXPECT_EQ(health(nobody), R"(ok {"connected":false,"url":")" + nobody + R"(","message":"Cannot connect to Inngest server at )" +
                                nobody + R"("})");
  EXPECT_EQ(health(std::nullopt).find(R"("url":"http://127.0.0.1:8288")") != std::string::npos, true);
}

}  // namespace
}  // namespace talvex::extensions
