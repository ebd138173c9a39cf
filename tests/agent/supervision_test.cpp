#include "agent/supervision.h"

#include <gtest/gtest.h>

#include "agent/jobs.h"
#include "agent/local_agent.h"
#include "common/log.h"
#include "fake_agent.h"

namespace talvex::agent {
namespace {

using namespace testing;
using nlohmann::json;

struct LoginCase {
  const char* endpoint;
  std::optional<std::string> token;
  std::string expected;  // "none", "<endpoint>|<token>" or the error
};

TEST(AgentLogin, EndpointsAndTokens) {
  const std::string jwt = "aa.bb.cc";
  const std::vector<LoginCase> cases = {
      {"https://agent.example", jwt, "https://agent.example|aa.bb.cc"},
      {"  https://agent.example/// ", " " + jwt + " ", "https://agent.example|aa.bb.cc"},
      {"HTTP://LOCALHOST:8080", jwt, "HTTP://LOCALHOST:8080|aa.bb.cc"},
      {"http://127.0.0.1:9", jwt, "http://127.0.0.1:9|aa.bb.cc"},
      {"http://[::1]:9/", jwt, "http://[::1]:9|aa.bb.cc"},
      {"http://localhost.example.com", jwt, "agent endpoint must be https"},
      {"ftp://x", jwt, "agent endpoint must be https"},
      {"https://agent.example", std::string("a.b"), "agent token must be a JWT"},
      {"https://agent.example", std::string("a.b.c.d"), "agent token must be a JWT"},
      {"not an address", std::string("   "), "none"},
      {"not an address", std::nullopt, "none"},
  };
  for (const auto& c : cases) {
    const auto r = parse_agent_login(c.endpoint, c.token);
    const std::string got = !r.ok() ? r.error() : !*r ? "none" : (*r)->endpoint + "|" + (*r)->token;
    EXPECT_EQ(got, c.expected) << c.endpoint;
  }
  const auto bad = parse_agent_login("no scheme here", jwt);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("agent endpoint: ")) << bad.error();
}

TEST(AgentSettingsValues, ApiKeyIsTrimmedOrNone) {
  EXPECT_EQ(normalize_api_key(std::string(" k ")), std::optional<std::string>("k"));
  EXPECT_EQ(normalize_api_key(std::string("  ")), std::nullopt);
  EXPECT_EQ(normalize_api_key(std::nullopt), std::nullopt);
}

TEST(AgentStatusValues, SnapshotAsJson) {
  HexarnLocalState state(quick_host());
  EXPECT_EQ(to_json(agent_status_snapshot(state)).dump(), R"({"status":"stopped","port":0,"error":null,"program":null})");
  state.last_error->with([](auto& e) { e = "Spawn failed: x"; });
  state.status->with([](auto& s) { s = AgentRunState::Error; });
  state.executable_path->with([](auto& p) { p = "/home/ana/.local/share/talvex/bin/hexarn"; });
  EXPECT_EQ(to_json(agent_status_snapshot(state)).dump(),
            R"({"status":"error","port":0,"error":"Spawn failed: x","program":"/home/ana/.local/share/talvex/bin/hexarn"})");
  EXPECT_FALSE(agent_is_active(state));
}

class IdleRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentHost host = quick_host();
    host.settings.idle_wait_attempts = 5;
    host.settings.idle_wait_interval = std::chrono::milliseconds(40);
    host.pause = [this](std::chrono::milliseconds d) {
      waits.push_back(d);
      if (during_wait) during_wait();
    };
    state = state_for(fake, std::move(host));
    spawn_local_agent(*state);
    ASSERT_EQ(state->launch_count->load(), 1u);
    ASSERT_TRUE(eventually([&] { return fake.launches().size() == 1; }));
  }
  void TearDown() override { stop_local_agent(*state); }
  void job(const std::string& id, const std::string& type) {
    apply_job_event(*state->job_registry, json{{"type", type}, {"runId", id}}, id);
  }
  // The waits the restart paused for, and what happens during each.
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> during_wait;
  FakeAgent fake;
  std::shared_ptr<HexarnLocalState> state;
};

TEST_F(IdleRestart, AJobThatNeedsYouDoesNotDelay) {
  job("j-1", "job_started");
  job("j-1", "job_needs_you");
  log::Capture logs;
  restart_agent_when_idle(*state, "sign-in changed");
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(state->launch_count->load(), 2u);
  EXPECT_TRUE(logs.contains("[hexarn-local] sign-in changed; restarting the local agent"));
  const auto jobs = snapshot_jobs(*state->job_registry);
  EXPECT_EQ(jobs[0].summary, std::optional<std::string>("Stopped: Talvex's agent restarted (sign-in changed)."));
  EXPECT_EQ(jobs[0].state, AgentJobState::Failed);
}

TEST_F(IdleRestart, ABusyTurnWaitsForTheBound) {
  state->active_turn_count->fetch_add(1);
  restart_agent_when_idle(*state, "sign-in changed");
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(40)));
  state->active_turn_count->fetch_sub(1);
  EXPECT_EQ(state->launch_count->load(), 2u);
  EXPECT_EQ(state->status->get(), AgentRunState::Running);
}

TEST_F(IdleRestart, ARunningJobIsWaitedForUntilItFinishes) {
  job("j-2", "job_started");
  during_wait = [&] {
    if (waits.size() == 2) job("j-2", "job_finished");
  };
  restart_agent_when_idle(*state, "sign-in changed");
  EXPECT_EQ(waits.size(), 2u);
  EXPECT_EQ(state->launch_count->load(), 2u);
  EXPECT_EQ(snapshot_jobs(*state->job_registry)[0].summary, std::nullopt) << "a finished job keeps its own end";
}

TEST_F(IdleRestart, ARepeatedSignInRestartsOnce) {
  const auto first = set_agent_login(*state, "https://agent.example/", std::string("a.b.c"));
  const auto second = set_agent_login(*state, "https://agent.example", std::string(" a.b.c "));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, 2u);
  EXPECT_EQ(*second, 2u);
  ASSERT_TRUE(eventually([&] { return fake.launches().size() == 2; }));
  EXPECT_EQ(fake.launches()[1]["env"]["HEXARN_AGENT_ENDPOINT"], "https://agent.example");
  EXPECT_EQ(set_agent_login(*state, "ftp://x", std::string("a.b.c")).error(), "agent endpoint must be https");
  EXPECT_EQ(state->agent_login->get()->endpoint, "https://agent.example") << "a failed check stores nothing";
}

}  // namespace
}  // namespace talvex::agent
