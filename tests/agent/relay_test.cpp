#include "agent/relay.h"

#include <signal.h>
#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "agent/commands.h"
#include "agent/local_agent.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "common/base64.h"
#include "common/file_io.h"
#include "common/log.h"
#include "agent_app.h"
#include "fake_agent.h"
#include "platform/clipboard.h"
#include "platform/opener.h"
#include "runtime/app.h"
#include "runtime/app_platform.h"
#include "runtime/test_support.h"

namespace talvex::agent {
namespace {

using namespace testing;
using nlohmann::json;

TEST(RelayOwner, Descriptions) {
  struct Case {
    std::string comm, args, expected;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/python3", "/usr/bin/python3 -m http.server 18792", "python3 -m http.server 18792"},
      {"python3", "/usr/bin/python3 -m http.server", "python3 -m http.server"},
      {"", "/opt/x/server --port 1", "server --port 1"},
      {"", "", ""},
      {"node", "", "node"},
      {"nc", "nc", "nc"},
      {"a", "a" + std::string(100, 'b'), "a " + std::string(78, 'b') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_port_owner(c.comm, c.args), c.expected) << c.args;
}

TEST(RelayOwner, LsofLines) {
  EXPECT_EQ(lsof_pid("p123\nf4\n"), 123u);
  EXPECT_EQ(lsof_pid("f4\np +77 \n"), 77u);
  EXPECT_EQ(lsof_pid("px\np4294967296\np9"), 9u);
  EXPECT_EQ(lsof_pid(""), std::nullopt);
}

std::string jwt(const json& claims) {
  std::string payload = base64::encode(claims.dump());
  for (char& c : payload) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (payload.ends_with('=')) payload.pop_back();
  return "h." + payload + ".sig";
}

TEST(RelayOwner, Accounts) {
  EXPECT_EQ(relay_account(jwt({{"sub", " u-1 "}})), "u-1");
  EXPECT_EQ(relay_account(jwt({{"sub", "  "}, {"userId", " u-2 "}})), "u-2");
  EXPECT_EQ(relay_account(jwt({{"sub", 5}, {"user_id", "u-3"}})), "u-3");
  EXPECT_EQ(relay_account(jwt(json::array({1}))), std::nullopt);
  EXPECT_EQ(relay_account("not a jwt"), std::nullopt);
  EXPECT_EQ(relay_account("a.!!!.c"), std::nullopt);
  EXPECT_EQ(form_encode("ws://127.0.0.1:1/a#b c*-._~"), "ws%3A%2F%2F127.0.0.1%3A1%2Fa%23b+c*-._%7E");
}

class RelayToken : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return fake.root() / "relay-token"; }
  unsigned mode() const {
    struct stat info {};
    return ::stat(file().c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }
  FakeAgent fake;
  std::shared_ptr<HexarnLocalState> state = state_for(fake);
};

TEST_F(RelayToken, KeptTrimmedAndPrivate) {
  std::ofstream(file()) << "  tok-1 \n";
  ::chmod(file().c_str(), 0644);
  EXPECT_EQ(read_relay_token(*state), "tok-1");
  EXPECT_EQ(mode(), 0600u) << "a token others could read is narrowed";
  std::ofstream(file()) << "changed";
  EXPECT_EQ(read_relay_token(*state), "tok-1") << "cached for the run";
}

TEST_F(RelayToken, AnEmptyFileGetsANewToken) {
  std::ofstream(file()) << " \n";
  const auto token = read_relay_token(*state);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 64u);
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ((*token)[12], '4');
  EXPECT_EQ((*token)[44], '4');
  EXPECT_EQ(read_file(file()).value(), *token);
  EXPECT_EQ(mode(), 0600u);
  HexarnLocalState bare(quick_host());
  bare.executable_path->with([](std::filesystem::path& p) { p = "hexarn"; });
  EXPECT_EQ(read_relay_token(bare), std::nullopt);
  EXPECT_EQ(probe_browser_relay(bare).pairing_string, "");
}

class Relay : public ::testing::Test {
 protected:
  void use(const json& relay_scenario) {
    fake.set_scenario(json{{"relay", relay_scenario}});
    state = state_for(fake);
  }
  void TearDown() override {
    if (state) stop_browser_relay(*state);
  }
  std::string state_name() { return read_relay_status(*state).state; }
  std::string message() { return read_relay_status(*state).message.value_or("(none)"); }
  std::uint16_t port() { return state->host->settings.relay_port; }

  FakeAgent fake;
  std::shared_ptr<HexarnLocalState> state;
};

TEST_F(Relay, StartsServesAndASecondStartIsANoOp) {
  use(json{{"status", {{"connected", true}, {"tabCount", 3}}}});
  state->agent_login->with([](auto& l) { l = AgentLogin{"https://a.example", jwt({{"sub", "ada"}})}; });
  start_browser_relay(*state);
  EXPECT_EQ(state_name(), "starting");
  EXPECT_EQ(island_relay_status(*state).dump(), R"({"state":"starting","connected":false,"tabCount":0,"message":null})");
  EXPECT_TRUE(fake.with_key("http").empty()) << "no request while starting";
  ASSERT_TRUE(eventually([&] { return state_name() == "serving"; }));
  start_browser_relay(*state);
  EXPECT_EQ(fake.launches("relay").size(), 1u);
  const auto launch = fake.launches("relay").front();
  EXPECT_EQ(launch["argv"], json({fake.exe().string(), "relay", "serve", "--port", std::to_string(port()), "--bind",
                                  "127.0.0.1"}));
  EXPECT_EQ(launch["env"]["HEXARN_RELAY_ACCOUNT"], "ada");
  EXPECT_EQ(island_relay_status(*state).dump(), R"({"state":"serving","connected":true,"tabCount":3,"message":null})");

  const auto pairing = pairing_json(probe_browser_relay(*state));
  const std::string token = read_relay_token(*state).value();
  EXPECT_EQ(pairing.dump(), nlohmann::ordered_json({{"pairing_string", "ws://127.0.0.1:" + std::to_string(port()) +
                                                         "/browser/extension#" + token},
                                  {"token", token},
                                  {"port", port()},
                                  {"running", true},
                                  {"state", "serving"},
                                  {"message", nullptr},
                                  {"port_owner", nullptr}})
                                .dump());
  stop_browser_relay(*state);
  EXPECT_EQ(state_name(), "not_started");
}

TEST_F(Relay, ATabCountBeyond32BitsCountsAsNone) {
  use(json{{"status", {{"connected", true}, {"tabCount", 4294967296LL}}}});
  start_browser_relay(*state);
  ASSERT_TRUE(eventually([&] { return state_name() == "serving"; }));
  EXPECT_EQ(island_relay_status(*state)["tabCount"], 0);
}

TEST_F(Relay, ATakenPortNamesItsOwner) {
  use(json::object());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port's reservation is bound with SO_REUSEADDR and never listens.
  const int yes = 1;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  start_browser_relay(*state);
  ::close(fd);
  const auto status = read_relay_status(*state);
  EXPECT_EQ(status.state, "port_in_use");
  ASSERT_TRUE(status.owner);
  EXPECT_EQ(status.owner->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(status.owner->command.starts_with("test_agent")) << status.owner->command;
  EXPECT_EQ(*status.message, "Another program is using port " + std::to_string(port()) + " (" +
                                 status.owner->command + ", pid " + std::to_string(::getpid()) +
                                 "), so Talvex's browser relay could not start and the Talvex Chrome extension "
                                 "cannot link to Talvex. Quit that program, then open the browser pairing again.");
  EXPECT_TRUE(fake.launches("relay").empty());
}

TEST_F(Relay, WhyARelayStopped) {
  struct Case {
    json actions;
    std::string state, message;
  };
  const std::vector<Case> cases = {
      {json::array({{{"stderr", "bad flag"}}, {{"stderr", " "}}, {{"exit", 2}}}), "exited",
       "Talvex's browser relay stopped (exit code 2): bad flag"},
      {json::array({{{"stderr", "listen: address already in use"}}, {{"exit", 1}}}), "port_in_use", ""},
      {json::array({{{"exit", 0}}}), "exited", "Talvex's browser relay stopped (exit code 0)"},
  };
  for (const auto& c : cases) {
    use(json{{"actions", c.actions}});
    log::Capture logs;
    start_browser_relay(*state);
    ASSERT_TRUE(eventually([&] { return state_name() != "starting"; })) << c.actions;
    EXPECT_EQ(state_name(), c.state) << c.actions;
    if (!c.message.empty()) {
      EXPECT_EQ(message(), c.message);
    }
    // The watcher logs just after it sets the state.
    EXPECT_TRUE(eventually([&] { return logs.contains("[hexarn-local] browser relay is not serving: " + message()); }));
    EXPECT_FALSE(state->relay_child->get()) << "an ended relay leaves the slot";
  }
}

TEST_F(Relay, KilledBySignalOrStoppedDuringAStart) {
  use(json{{"actions", json::array({{{"sleep_ms", 20000}}})}});
  start_browser_relay(*state);
  ASSERT_TRUE(eventually([&] { return fake.launches("relay").size() == 1; }));
  ::kill(fake.launches("relay")[0]["pid"].get<int>(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return state_name() == "exited"; }));
  EXPECT_EQ(message(), "Talvex's browser relay stopped");

  auto starting = std::async(std::launch::async, [&] { start_browser_relay(*state); });
  stop_browser_relay(*state);
  starting.get();
  // Whichever ran first, a stop that ends after the start leaves no relay.
  stop_browser_relay(*state);
  EXPECT_FALSE(state->relay_child->get());
  for (const auto& launch : fake.launches("relay")) {
    const int pid = launch["pid"].get<int>();
    EXPECT_TRUE(::kill(pid, 0) != 0 || !std::filesystem::exists("/proc/" + std::to_string(pid) + "/cmdline") ||
                read_file("/proc/" + std::to_string(pid) + "/stat").value().find(" Z ") != std::string::npos);
  }
}

class ChromeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentHost host = quick_host();
    host.opener = opener;
    host.settings.extension_id = "extid";
    host.settings.extension_store_address = "https://store.example/detail/";
    state = state_for(fake, std::move(host));
    app = agent_app(state, fake.root() / "app");
    runtime::install_clipboard(*app, clipboard);
  }
  void TearDown() override { stop_browser_relay(*state); }
  std::string link(const std::string& step) {
    const auto a = runtime::test::invoke(*app, "island_chrome_link", {{"step", step}});
    return (a.ok ? "ok " : "err ") + (a.ok ? a.json : json::parse(a.json).get<std::string>());
  }

  FakeAgent fake;
  std::shared_ptr<platform::SimulatedOpener> opener = std::make_shared<platform::SimulatedOpener>();
  std::shared_ptr<platform::SimulatedClipboard> clipboard = std::make_shared<platform::SimulatedClipboard>();
  std::shared_ptr<HexarnLocalState> state;
  std::unique_ptr<runtime::App> app;
};

TEST_F(ChromeLink, Steps) {
  EXPECT_EQ(link("Copy"), "err unknown Chrome step: Copy");
  EXPECT_EQ(link("install"), "ok null");
  EXPECT_EQ(link("pair"), "ok null");
  EXPECT_EQ(link("copy"), "ok null");
  const std::string token = read_relay_token(*state).value();
  const std::string pairing = "ws://127.0.0.1:" + std::to_string(state->host->settings.relay_port) +
                              "/browser/extension#" + token;
  EXPECT_EQ(opener->opened(),
            (std::vector<std::string>{"https://store.example/detail/extid",
                                      "chrome chrome-extension://extid/options.html#pair=" + form_encode(pairing)}));
  EXPECT_EQ(clipboard->items().value(), (std::vector<platform::ClipboardItem>{
                                            {{std::string(platform::kClipboardText), pairing}}}));
  opener->exit_with(3);
  EXPECT_EQ(link("install"), "err open exited with exit status: 3");
}

TEST_F(ChromeLink, WithoutATokenPairingFallsBackToTheStore) {
  state->executable_path->with([](std::filesystem::path& p) { p = "hexarn"; });
  EXPECT_EQ(link("copy"), "err the browser relay has no pairing string yet");
  EXPECT_EQ(link("pair"), "ok null");
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://store.example/detail/extid"}));
  const auto pairing = runtime::test::invoke(*app, "hexarn_local_relay_pairing");
  EXPECT_EQ(json::parse(pairing.json)["pairing_string"], "");
}

}  // namespace
}  // namespace talvex::agent
