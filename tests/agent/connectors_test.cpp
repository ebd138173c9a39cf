#include "agent/connectors.h"

#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "agent/local_agent.h"
#include "agent/startup.h"
#include "agent_app.h"
#include "common/log.h"
#include "common/unicode.h"
#include "fake_agent.h"
#include "runtime/test_support.h"

namespace talvex::agent {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using talvex::agent::testing::outcome;

TEST(ConnectorResultParse, AnswerForms) {
  struct Case {
    std::string text;
    bool exit_ok;
    std::string stderr_text;
    std::string expected;  // the answer as JSON, or "parse error"
  };
  const std::vector<Case> cases = {
      {" {} ", true, "", R"({"success":true,"data":{}})"},
      {"{}", false, "", R"({"success":false,"error":"Connector returned empty result"})"},
      {"{}", false, "  denied \n", R"({"success":false,"error":"denied"})"},
      {R"({"success":true,"data":{"b":1,"a":2},"error":"kept"})", true, "", R"({"success":true,"data":{"b":1,"a":2},"error":"kept"})"},
      {R"({"success":true,"data":null})", true, "", R"({"success":true,"data":null})"},
      {R"({"successful":false})", true, "why", R"({"success":false,"error":"why"})"},
      {R"({"successful":false,"error":"  "})", true, "", R"({"success":false,"error":"Connector action failed"})"},
      {R"({"success":false,"error":7})", true, "", R"({"success":false,"error":"Connector action failed"})"},
      // "successful" counts only without "success"; a flag that is no
      // boolean makes the whole value the data.
      {R"({"success":true,"successful":false})", true, "", R"({"success":true})"},
      {R"({"success":"yes","successful":false})", true, "", R"({"success":true,"data":{"success":"yes","successful":false}})"},
      {"[1,2]", true, "", R"({"success":true,"data":[1,2]})"},
      {"[1,2]", false, "", R"({"success":false,"error":"Connector action failed"})"},
      {R"({"x":1})", false, "bad", R"({"success":false,"error":"bad"})"},
      {"not json", true, "", "parse error"},
      {R"({"success":true,"data":1e400})", true, "", "parse error"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_connector_result(c.text, c.exit_ok, c.stderr_text);
    EXPECT_EQ(parsed.ok() ? to_json(*parsed).dump() : "parse error", c.expected) << c.text;
  }
}

TEST(ConnectorResultParse, FirstJsonObject) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"loading\n{\"success\":true}\n", "{\"success\":true}"},
      {R"(x {"s":"a}b","t":{"u":"{"}} tail})", R"({"s":"a}b","t":{"u":"{"}})"},
      {R"({"s":"quote \" and } here"} after)", R"({"s":"quote \" and } here"})"},
      {R"({"s":"backslash \\"} after})", R"({"s":"backslash \\"})"},
      {"} stray {\"a\":{}}", "{\"a\":{}}"},
      {"no object here", std::nullopt},
      {"{\"open\": {\"never\": 1}", std::nullopt},
      {R"({"s":"}")", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto found = first_json_object(text);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, expected) << text;
  }
}

TEST(ConnectorNames, OnlyPlainNamesPass) {
  for (const std::string name : {"docx", "talvex-brackmoor", "a.b", "..x"}) {
    EXPECT_TRUE(check_connector_name(name).ok()) << name;
  }
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                                 std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3)}) {
    const auto checked = check_connector_name(name);
    ASSERT_FALSE(checked.ok()) << name;
    EXPECT_EQ(checked.error(), "invalid connector name: " + name);
  }
}

TEST(ConnectorNames, HomeAndFolders) {
  EXPECT_EQ(user_home(table_env({{"HOME", "/h"}, {"USERPROFILE", "/p"}})), fs::path("/h"));
  EXPECT_EQ(user_home(table_env({{"HOME", std::nullopt}, {"USERPROFILE", "/p"}})), fs::path("/p"));
  EXPECT_EQ(user_home(table_env({{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}})), std::nullopt);
  EXPECT_EQ(connectors_folder("/data/bin/hexarn", "/h"), fs::path("/data/connectors"));
  EXPECT_EQ(connectors_folder("hexarn", "/h"), fs::path("/h/.hexarn/connectors"));
  EXPECT_EQ(runner_script_folders(fs::path("/res"), "/src/tree"),
            (std::vector<fs::path>{"/res", "/src", "/src/tree"}));
}

class ConnectorSync : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentHost host = quick_host({{"HOME", home.path().string()}});
    host.settings.connector_sync_step_limit = 5000ms;
    state = state_for(fake, std::move(host));
  }
  fs::path folder() const { return fake.root() / "connectors"; }
  fs::path marker() const { return folder() / ".desktop-connectors-synced"; }
  void install_all(const std::vector<std::string>& names = {"talvex-desktop-management", "docx", "excelize"}) {
    for (const auto& name : names) write_file(folder() / name / "dist" / "index.js", "");
  }
  void mark(std::chrono::seconds age) {
    write_file(marker(), "");
    fs::last_write_time(marker(), fs::file_time_type::clock::now() - age);
  }
  std::vector<json> runs() const {
    std::vector<json> out;
    for (auto& r : fake.launches("connector")) out.push_back(json(r["argv"].begin() + 1, r["argv"].end()));
    return out;
  }
  std::vector<json> runs_since(std::size_t before) const {
    const auto all = runs();
    return {all.begin() + static_cast<long>(before), all.end()};
  }
  std::size_t installs_of(const std::string& name) const {
    const auto all = runs();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), install(name)));
  }
  static json install(const std::string& name) { return {"connector", "install", name, "--force"}; }
  static json update() { return {"connector", "update"}; }

  FakeAgent fake;
  talvex::testing::TempDir home{"talvex-home"};
  std::shared_ptr<HexarnLocalState> state;
};

TEST_F(ConnectorSync, MarkerAge) {
  struct Case {
    std::chrono::seconds age;
    bool runs;
  };
  const std::vector<Case> cases = {{1h, false}, {25h, true}, {-1h, true}};
  for (const auto& c : cases) {
    install_all();
    mark(c.age);
    const auto before = runs().size();
    sync_desktop_connectors(*state, {});
    const std::vector<json> expected = {update(), install("talvex-desktop-management"), install("docx"),
                                        install("excelize")};
    EXPECT_EQ(runs_since(before), c.runs ? expected : std::vector<json>{}) << c.age.count();
    if (c.runs) {
      const auto age = fs::file_time_type::clock::now() - fs::last_write_time(marker());
      EXPECT_TRUE(age >= 0s && age < 1h) << "the marker is renewed";
    }
  }
}

TEST_F(ConnectorSync, AMissingEntryFileRunsEvenWhenFresh) {
  install_all({"talvex-desktop-management", "excelize"});
  mark(1h);
  log::Capture logs;
  sync_desktop_connectors(*state, {" extra ", "docx", ""});
  EXPECT_TRUE(logs.contains("[hexarn-local] ensuring desktop connectors "
                            R"(["talvex-desktop-management", "docx", "excelize", "extra"] )"
                            R"((missing=["docx", "extra"], fresh=true))"));
  EXPECT_EQ(runs(), (std::vector<json>{update(), install("talvex-desktop-management"), install("docx"),
                                       install("excelize"), install("extra")}));
  const auto launch = fake.launches("connector").front();
  EXPECT_EQ(launch["env"]["HEXARN_HOME"], fake.root().string());
}

TEST_F(ConnectorSync, PinnedConnector) {
  struct Case {
    std::optional<std::string> manifest;
    bool installed;
  };
  const std::vector<Case> cases = {
      {R"({"name":"talvex-brackmoor","version":"1.0.30"})", false},
      {R"({"version":"1.0.29"})", true},
      {R"({"version":1.0})", true},
      {"not json", true},
      {std::nullopt, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder() / "talvex-brackmoor");
    if (c.manifest) write_file(folder() / "talvex-brackmoor" / "package.json", *c.manifest);
    const auto before = runs().size();
    log::Capture logs;
    sync_desktop_connectors(*state, {"talvex-brackmoor"});
    const auto after = runs_since(before);
    EXPECT_EQ(std::count(after.begin(), after.end(), install("talvex-brackmoor")), c.installed ? 1 : 0)
        << c.manifest.value_or("(none)");
    EXPECT_EQ(logs.contains("[hexarn-local] connector 'talvex-brackmoor' pinned at v1.0.30 — skipping refresh"),
              !c.installed);
  }
}

TEST_F(ConnectorSync, AHungUpdateIsCutAndTheInstallsStillRun) {
  state->host->settings.connector_sync_step_limit = 2000ms;
  fake.set_scenario({{"connector_update", {{{"sleep_ms", 20000}}}},
                     {"connector_install", {{{"out", "  installed {content}  "}}}}});
  log::Capture logs;
  sync_desktop_connectors(*state, {});
  EXPECT_EQ(runs().size(), 4u);
  EXPECT_TRUE(logs.contains("[hexarn-local] connector install 'docx': installed docx"));
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(ConnectorSync, AnInstallThatCouldNotFinishLeavesNoMarker) {
  state->host->settings.connector_sync_step_limit = 2000ms;
  fake.set_scenario({{"connector_install", {{{"sleep_ms", 20000}}}}});
  log::Capture logs;
  sync_desktop_connectors(*state, {});
  EXPECT_TRUE(logs.contains("[hexarn-local] connector install 'docx' failed: timed out after 2000 ms"));
  EXPECT_FALSE(fs::exists(marker()));

  // An install that runs but fails still counts as done.
  fake.set_scenario({{"connector_install", {{{"stderr", "no such connector"}, {"exit", 3}}}}});
  sync_desktop_connectors(*state, {});
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(ConnectorSync, NothingRunsWithoutAToolOrAHome) {
  auto no_home = state_for(fake, quick_host({{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}}));
  sync_desktop_connectors(*no_home, {});
  auto no_tool = state_for(fake);
  no_tool->executable_path->with([](fs::path& p) { p = "/nonexistent/bin/hexarn"; });
  sync_desktop_connectors(*no_tool, {});
  EXPECT_TRUE(runs().empty());
}

TEST_F(ConnectorSync, NamesKeptAndARunningAgentRestartedOnChange) {
  EXPECT_FALSE(sync_and_keep_connector_names(*state, std::vector<std::string>{" a ", "", "a", "b"}))
      << "the agent is not active";
  EXPECT_EQ(state->connector_names->get(), (std::vector<std::string>{"a", "b"}));

  spawn_local_agent(*state);
  EXPECT_FALSE(sync_and_keep_connector_names(*state, std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(sync_and_keep_connector_names(*state, std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(sync_and_keep_connector_names(*state, std::vector<std::string>{"b", "a", " "}));
  EXPECT_TRUE(sync_and_keep_connector_names(*state, std::nullopt));
  EXPECT_TRUE(state->connector_names->get().empty());
  stop_local_agent(*state);
}

TEST_F(ConnectorSync, TheCommandRestartsTheAgentWithTheNewNames) {
  auto app = agent_app(state, fake.root() / "app");
  spawn_local_agent(*state);
  EXPECT_EQ(outcome(runtime::test::invoke(*app, "hexarn_local_sync_connectors", {{"connectors", {"sheets"}}})),
            "ok null");
  ASSERT_TRUE(eventually([&] { return fake.launches().size() == 2 && state->launch_count->load() == 2; }));
  EXPECT_EQ(fake.launches()[1]["env"]["HEXARN_HOST_CONNECTORS"], "talvex-desktop-management,docx,excelize,sheets");
  EXPECT_EQ(installs_of("sheets"), 1u);
  stop_local_agent(*state);
}

TEST_F(ConnectorSync, BothStartsSync) {
  auto app = agent_app(state, fake.root() / "app");
  log::Capture logs;
  auto_start_local_agent(*app, fake.root());
  ASSERT_TRUE(eventually([&] { return logs.contains("[hexarn-local] auto-start result: Running"); }));
  // Running comes before the child has written its record.
  ASSERT_TRUE(eventually([&] { return fake.launches().size() == 1; }));
  // The automatic start waits for the sync before the agent starts; the
  // relay starts beside the agent, in either order.
  std::vector<std::string> modes;
  for (auto& r : fake.with_key("argv")) {
    if (r["argv"][1] != "relay") modes.push_back(r["argv"][1].get<std::string>());
  }
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.front(), "connector");
  EXPECT_EQ(std::find(modes.begin(), modes.end(), "agent") - modes.begin(), 4) << ::testing::PrintToString(modes);
  stop_local_agent(*state);

  // The start command leaves it to a task of its own.
  fs::remove(marker());
  const auto before = runs().size();
  EXPECT_EQ(outcome(runtime::test::invoke(*app, "hexarn_local_start")), status_answer(*state, "running"));
  EXPECT_TRUE(eventually([&] { return runs().size() == before + 4; }));
  EXPECT_TRUE(eventually([&] { return fs::exists(marker()); }));
  stop_local_agent(*state);
}

// A loopback stand-in for the backend's GraphQL service: it answers with
// the Authorization header it got.
class GraphqlStandIn {
 public:
  GraphqlStandIn() {
    server_.Post("/graphql", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(json{{"seen", req.get_header_value("Authorization")}}.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~GraphqlStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/graphql"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class ConnectorExec : public ConnectorSync {
 protected:
  std::string exec(const json& args, const fs::path& resource_dir = {}) {
    auto app = agent_app(state, fake.root() / "app", std::nullopt, resource_dir);
    return outcome(runtime::test::invoke(*app, "hexarn_connector_exec", args));
  }
  static json request(const json& params, const json& auth, const std::string& connector = "demo") {
    return {{"connector", connector}, {"action", "list"}, {"params", params}, {"auth", auth}};
  }
  // A connector module of our own in the home's connectors folder.
  void module(const std::string& name, const std::string& source, bool esm = true) {
    const fs::path folder = home.path() / ".hexarn" / "connectors" / name;
    write_file(folder / "dist" / "index.js", source);
    if (esm) write_file(folder / "package.json", R"({"type":"module"})");
  }
};

TEST_F(ConnectorExec, ThroughTheToolWithLogsAroundTheAnswer) {
  fake.set_scenario({{"connector_exec",
                      {{{"out", "resolving connector"}},
                       {{"stderr", "warming up"}},
                       {{"out", R"({"success":true,"data":{"s":"a}b","n":[1]}})"}},
                       {{"out", ""}}}}});
  EXPECT_EQ(exec(request({{"limit", 5}}, {{"localKey", ""}})), R"(ok {"success":true,"data":{"s":"a}b","n":[1]}})");
  const auto launch = fake.launches("connector").at(0);
  EXPECT_EQ(launch["argv"], json({fake.exe().string(), "connector", "exec", "--local", "-c", "demo", "-a", "list",
                                  "--params", R"({"limit":5})", "--key", ""}));
  EXPECT_EQ(launch["env"]["HEXARN_HOME"], fake.root().string());

  // A connector's own failure is a successful answer.
  fake.set_scenario({{"connector_exec", {{{"stderr", "quota exceeded"}, {"out", R"({"successful":false})"}}}}});
  EXPECT_EQ(exec(request(json::object(), nullptr)), R"(ok {"success":false,"error":"quota exceeded"})");
}

TEST_F(ConnectorExec, TokenAndAddressReachTheConnector) {
  GraphqlStandIn graphql;
  fake.set_scenario({{"connector_exec", {{{"graphql", true}}}}});
  struct Case {
    json params, auth;
    std::optional<std::string> token;
    json sent_params;
  };
  const json creds = {{"accessToken", " t2 "}, {"orgName", " acme "}, {"graphqlUrl", " " + graphql.url() + " "}};
  const std::vector<Case> cases = {
      {json::object(), {{"token", "t1"}, {"credentials", creds}}, "t1",
       {{"orgName", "acme"}, {"graphqlUrl", graphql.url()}}},
      {json::object(), {{"token", "  "}, {"credentials", creds}}, " t2 ",
       {{"orgName", "acme"}, {"graphqlUrl", graphql.url()}}},
      {{{"orgName", "own"}, {"graphqlUrl", graphql.url()}}, {{"credentials", creds}}, " t2 ",
       {{"orgName", "own"}, {"graphqlUrl", graphql.url()}}},
      {{{"graphqlUrl", graphql.url()}}, "a text", std::nullopt, {{"graphqlUrl", graphql.url()}}},
  };
  for (const auto& c : cases) {
    const auto before = fake.launches("connector").size();
    const std::string answer = exec(request(c.params, c.auth));
    const auto launch = fake.launches("connector").at(before);
    EXPECT_EQ(json::parse(launch["argv"][9].get<std::string>()), c.sent_params) << c.auth;
    EXPECT_EQ(launch["env"].value("BRACKMOOR_GRAPHQL_URL", ""), graphql.url());
    if (c.token) {
      EXPECT_EQ(launch["env"]["BRACKMOOR_ACCESS_TOKEN"], *c.token);
      // Header values arrive without trailing blanks.
      const nlohmann::ordered_json expected = {
          {"success", true}, {"data", {{"seen", "Bearer " + std::string(unicode::trim_end(*c.token))}}}};
      EXPECT_EQ(answer, "ok " + expected.dump());
    } else {
      EXPECT_FALSE(launch["env"].contains("BRACKMOOR_ACCESS_TOKEN"));
      EXPECT_EQ(answer, R"(ok {"success":true,"data":{"seen":""}})");
    }
  }
}

TEST_F(ConnectorExec, AHungToolFallsBackToTheNodeRunner) {
  state->host->settings.connector_exec_limit = 300ms;
  fake.set_scenario({{"connector_exec", {{{"sleep_ms", 20000}}}}});
  module("demo", R"(
    export async function execute({ action, params, auth }) {
      console.log('noise on standard output');
      return { success: true, data: { action, params, auth, token: process.env.BRACKMOOR_ACCESS_TOKEN } };
    })");
  log::Capture logs;
  EXPECT_EQ(exec(request({{"q", 1}}, {{"token", "tk"}})),
            R"(ok {"success":true,"data":{"action":"list","params":{"q":1},"auth":{"type":"bearer"},"token":"tk"}})");
  EXPECT_TRUE(logs.contains(
      "[hexarn] CLI connector exec failed (hexarn connector exec timed out after 20s); trying node runner"));
}

TEST_F(ConnectorExec, TheNodeRunnerAlone) {
  state->executable_path->with([](fs::path& p) { p.clear(); });
  state->host->env = table_env({{"HOME", home.path().string()}, {"SHELL", "/nonexistent/talvex-shell"}});
  module("common", R"(module.exports = { execute: async () => [1, 2] };)", false);
  module("throws", R"(export async function execute() { throw new Error('token expired'); })");
  module("silent", R"(export async function execute() { process.exit(0); })");
  module("empty", R"(export async function execute() { return {}; })");
  const std::string missing = (home.path() / ".hexarn" / "connectors" / "absent" / "dist" / "index.js").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"common", R"(ok {"success":true,"data":[1,2]})"},
      {"throws", R"(ok {"success":false,"error":"token expired"})"},
      {"silent", "err Connector exec produced no output"},
      {"empty", R"(ok {"success":true,"data":{}})"},
      {"absent", "err Connector module not found for 'absent' at " + missing},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(exec(request(json::object(), json::object(), name)), expected) << name;
  }
  // The program's resource folder comes before the source tree.
  const fs::path resources = home.path() / "resources";
  write_file(resources / "scripts" / "connector-exec.mjs",
             "process.stdout.write(JSON.stringify({success: true, data: 'shipped runner'}));");
  EXPECT_EQ(exec(request(json::object(), json::object(), "common"), resources),
            R"(ok {"success":true,"data":"shipped runner"})");
  state->host->settings.connector_source_dir = home.path() / "no-tree";
  EXPECT_EQ(exec(request(json::object(), json::object(), "common")),
            "err Connector runner script (connector-exec.mjs) not found in app resources or dev source tree");
  state->host->env = table_env({{"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}});
  EXPECT_EQ(exec(request(json::object(), json::object(), "common")), "err Could not resolve home directory");
}

TEST_F(ConnectorExec, ABadNameRunsNothing) {
  module("demo", "export async function execute() { return { success: true }; }");
  for (const std::string name : {"..", "../demo", "x/../../demo"}) {
    EXPECT_EQ(exec(request(json::object(), json::object(), name)), "err invalid connector name: " + name);
  }
  EXPECT_TRUE(fake.launches("connector").empty());
}

}  // namespace
}  // namespace talvex::agent
