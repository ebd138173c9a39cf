#include "agent/agent_env.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/local_agent.h"
#include "agent/stdio_protocol.h"
#include "fake_agent.h"

namespace talvex::agent {
namespace {

using namespace testing;

std::vector<std::string> names(const EnvPairs& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

const std::vector<std::string> kStdioOnly = {"HEXARN_BROWSER_CDP_URL", "HEXARN_STDIO_APPROVALS",
                                             "HEXARN_BACKGROUND_JOBS", "HEXARN_MAX_BACKGROUND_JOBS",
                                             "HEXARN_BACKGROUND_DENY_ACTIONS", "TALVEXROUTER_API_KEY"};
const std::vector<std::string> kLoginRows = {"HEXARN_AGENT_ENDPOINT", "HEXARN_AGENT_AUTH_TOKEN", "CLAUDE_RELAY_URL",
                                             "CLAUDE_RELAY_KEY"};

TEST(AgentEnvironment, AllRowsInTheirOrder) {
  FakeAgent fake;
  auto state = state_for(fake);
  state->router_api_key->with([](auto& k) { k = "rk-1"; });
  state->agent_login->with([](auto& l) { l = AgentLogin{"https://agent.example", "tok"}; });
  state->connector_names->with([](auto& n) { n = {" extra ", "docx", "", "extra", "two"}; });
  const auto env = agent_child_env(*state, Transport::Stdio, fake.exe());
  EXPECT_EQ(names(env), (std::vector<std::string>{
                            "PATH", "HEXARN_PARENT_PID", "HEXARN_APP_NAME", "HEXARN_HOME", "TALVEX_DESKTOP_HOME",
                            "TALVEX_BINARIES_DIR", "HEXARN_SMART_ROUTING", "HEXARN_BRAIN_CLASSIFY",
                            "HEXARN_AUTO_MIN_TIER", "HEXARN_TIER_MEDIUM_MODEL", "HEXARN_TIER_COMPLEX_MODEL",
                            "HEXARN_BROWSER_CDP_URL", "HEXARN_STDIO_APPROVALS", "HEXARN_BACKGROUND_JOBS",
                            "HEXARN_MAX_BACKGROUND_JOBS", "HEXARN_BACKGROUND_DENY_ACTIONS", "TALVEXROUTER_API_KEY",
                            "HEXARN_AGENT_ENDPOINT", "HEXARN_AGENT_AUTH_TOKEN", "CLAUDE_RELAY_URL",
                            "CLAUDE_RELAY_KEY", "HEXARN_PLATFORM_CONNECTORS", "HEXARN_HOST_CONNECTORS"}));
  const auto value = [&](const std::string& name) {
    return std::find_if(env.begin(), env.end(), [&](const auto& p) { return p.first == name; })->second;
  };
  EXPECT_EQ(value("HEXARN_HOST_CONNECTORS"), "talvex-desktop-management,docx,excelize,extra,two");
  EXPECT_EQ(value("CLAUDE_RELAY_URL"), "https://agent.example/v1/claude");
  EXPECT_EQ(value("HEXARN_HOME"), fake.root().string());
  EXPECT_EQ(value("TALVEX_BINARIES_DIR"), (fake.root() / "bin").string());
  EXPECT_EQ(value("HEXARN_PARENT_PID"), std::to_string(::getpid()));
}

struct TransportCase {
  const char* name;
  std::optional<std::string> transport;
  bool key;
  bool login;
  std::vector<std::string> absent;
};

// What the child actually received, read back from the fake's record.
TEST(AgentEnvironment, ChildReceivesTheTablePerTransport) {
  std::vector<std::string> stdio_and_login = kStdioOnly;
  stdio_and_login.insert(stdio_and_login.end(), kLoginRows.begin(), kLoginRows.end());
  const std::vector<TransportCase> cases = {
      {"stdio, nothing set", std::nullopt, false, false, {"TALVEXROUTER_API_KEY", "HEXARN_AGENT_ENDPOINT",
                                                          "HEXARN_AGENT_AUTH_TOKEN", "CLAUDE_RELAY_URL",
                                                          "CLAUDE_RELAY_KEY"}},
      {"stdio, key and login", std::nullopt, true, true, {}},
      {"http, key and login", "http", true, true, kStdioOnly},
      {"http, nothing set", "http", false, false, stdio_and_login},
  };
  for (const auto& c : cases) {
    FakeAgent fake(nlohmann::json::parse(R"({"serve": {"health": {"ready_after": 0}}})"));
    auto state = state_for(fake, quick_host({{"TALVEX_HEXARN_TRANSPORT", c.transport}}));
    if (c.key) state->router_api_key->with([](auto& k) { k = "rk-1"; });
    if (c.login) state->agent_login->with([](auto& l) { l = AgentLogin{"http://127.0.0.1:9", "tok-9"}; });
    spawn_local_agent(*state);
    ASSERT_TRUE(eventually([&] { return !fake.launches().empty(); })) << c.name;
    const auto env = fake.launches().front()["env"];
    for (const auto& name : c.absent) EXPECT_FALSE(env.contains(name)) << c.name << ": " << name;
    EXPECT_EQ(env["HEXARN_APP_NAME"], "talvex") << c.name;
    EXPECT_EQ(env["HEXARN_PLATFORM_CONNECTORS"], "agent") << c.name;
    EXPECT_EQ(env["HOME"], std::getenv("HOME")) << c.name << ": inherited values pass";
    if (!c.transport) {
      EXPECT_EQ(env["HEXARN_BROWSER_CDP_URL"], std::to_string(state->host->settings.relay_port)) << c.name;
      EXPECT_EQ(env["HEXARN_BACKGROUND_DENY_ACTIONS"], background_deny_list()) << c.name;
    }
    if (c.key && !c.transport) {
      EXPECT_EQ(env["TALVEXROUTER_API_KEY"], "rk-1") << c.name;
    }
    if (c.login) {
      EXPECT_EQ(env["CLAUDE_RELAY_URL"], "http://127.0.0.1:9/v1/claude") << c.name;
      EXPECT_EQ(env["CLAUDE_RELAY_KEY"], "tok-9") << c.name;
    }
    stop_local_agent(*state);
  }
}

TEST(AgentEnvironment, DenyListHoldsFortyEightPatterns) {
  const std::string list = background_deny_list();
  EXPECT_EQ(std::count(list.begin(), list.end(), ','), 47);
  EXPECT_EQ(background_deny_actions().size(), 48u);
  std::size_t start = 0;
  int entries = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    EXPECT_EQ(list.substr(start, 20), "*desktop-management/");
    ++entries;
    start = end + 1;
  }
  EXPECT_EQ(entries, 48);
  EXPECT_TRUE(list.ends_with("*desktop-management/DESKTOP_INTERRUPT_INSTRUCTION"));
}

TEST(AgentEnvironment, NoHomeRowsWithoutAGrandparentFolder) {
  const AgentHost host = quick_host();
  for (const char* exe : {"hexarn", "/hexarn"}) {
    const auto env = names(apply_agent_base_env(host, exe));
    EXPECT_EQ(env, (std::vector<std::string>{"PATH", "HEXARN_PARENT_PID", "HEXARN_APP_NAME"})) << exe;
  }
  EXPECT_EQ(names(apply_agent_base_env(host, "/bin/hexarn")).size(), 6u);
}

struct NodeCase {
  const char* name;
  std::vector<std::string> present;  // candidates that exist, by index in the list below
  std::string path;
  std::string shell_script;  // empty: no shell
  std::string expected;      // "{dir}" is the temporary folder
  bool hangs = false;        // the shell never answers: the limit ends it
};

TEST(AgentEnvironment, FindNodeBinary) {
  talvex::testing::TempDir dir;
  const std::string d = dir.path().string();
  const auto replace = [&](std::string s) {
    for (auto at = s.find("{dir}"); at != std::string::npos; at = s.find("{dir}")) s.replace(at, 5, d);
    return s;
  };
  const std::vector<NodeCase> cases = {
      {"first candidate already on PATH", {"local"}, "{dir}/local:/usr/bin", "", "{dir}/local:/usr/bin"},
      {"second candidate put in front", {"brew"}, "/usr/local/bin:/usr/bin", "", "{dir}/brew:/usr/local/bin:/usr/bin"},
      {"first existing one wins", {"brew", "usr"}, "/x", "", "{dir}/brew:/x"},
      {"entries compare exactly", {"usr"}, "{dir}/usr/:/x", "", "{dir}/usr:{dir}/usr/:/x"},
      {"login shell answers", {}, "/x", "printf '  /opt/n/bin/node\\n'", "/opt/n/bin:/x"},
      {"login shell fails", {}, "/x", "exit 1", "/x"},
      {"login shell answers nothing", {}, "/x", "echo", "/x"},
      {"login shell hangs past the limit", {}, "/x", "exec sleep 100", "/x", true},
      {"no shell at all", {}, "/x", "", "/x"},
      {"empty PATH", {"brew"}, "", "", "{dir}/brew:"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.path() / "c");
    std::vector<std::filesystem::path> candidates;
    for (const char* sub : {"local", "brew", "usr"}) candidates.push_back(dir.path() / sub / "node");
    for (const auto& sub : c.present) {
      std::filesystem::create_directories(dir.path() / sub);
      std::ofstream(dir.path() / sub / "node") << "";
    }
    std::string shell = "/nonexistent/talvex-shell";
    if (!c.shell_script.empty()) {
      shell = d + "/shell.sh";
      std::ofstream(shell) << "#!/bin/sh\n" << c.shell_script << "\n";
      ::chmod(shell.c_str(), 0755);
    }
    AgentHost host = quick_host({{"PATH", replace(c.path)}, {"SHELL", shell}});
    host.settings.node_candidates = candidates;
    // Short only where it is to run out: a shell that answers may be slow to start on a busy machine.
    host.settings.node_lookup_limit = c.hangs ? 300ms : 30000ms;
    EXPECT_EQ(find_node_binary(host), replace(c.expected)) << c.name;
    for (const char* sub : {"local", "brew", "usr"}) std::filesystem::remove_all(dir.path() / sub);
  }
}

TEST(AgentEnvironment, ConnectorListKeepsFirstOccurrences) {
  EXPECT_EQ(desktop_connector_list({}), (std::vector<std::string>{"talvex-desktop-management", "docx", "excelize"}));
  EXPECT_EQ(desktop_connector_list({" a ", "", "excelize", "a", " "}),
            (std::vector<std::string>{"talvex-desktop-management", "docx", "excelize", "a"}));
}

TEST(AgentEnvironment, TransportChoice) {
  const std::vector<std::pair<std::optional<std::string>, Transport>> cases = {
      {"http", Transport::Http},   {"HTTP", Transport::Stdio}, {" http", Transport::Stdio},
      {"http ", Transport::Stdio}, {"", Transport::Stdio},     {std::nullopt, Transport::Stdio},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(choose_transport(table_env({{"TALVEX_HEXARN_TRANSPORT", value}})), expected) << value.value_or("unset");
  }
}

}  // namespace
}  // namespace talvex::agent
