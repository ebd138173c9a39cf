#include "agent/commands.h"

#include <future>

#include <gtest/gtest.h>

#include "agent/local_agent.h"
#include "agent/startup.h"
#include "common/log.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "agent_app.h"
#include "download_host.h"
#include "fake_agent.h"
#include "platform/opener.h"
#include "runtime/test_support.h"

namespace talvex::agent {
namespace {

using namespace testing;
using nlohmann::json;

using talvex::agent::testing::outcome;

class AgentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    AgentHost host = quick_host();
    host.opener = opener;
    state = state_for(fake, std::move(host));
    app = agent_app(state, fake.root() / "app");
  }
  void TearDown() override { stop_local_agent(*state); }
  std::string call(const std::string& command, json args = json::object()) {
    return outcome(runtime::test::invoke(*app, command, std::move(args)));
  }

  FakeAgent fake;
  std::shared_ptr<platform::SimulatedOpener> opener = std::make_shared<platform::SimulatedOpener>();
  std::shared_ptr<HexarnLocalState> state;
  std::unique_ptr<runtime::App> app;
};

TEST_F(AgentCommands, WithoutAnAgent) {
  const std::vector<std::pair<std::string, json>> calls = {
      {"hexarn_jobs_list", json::object()},
      {"hexarn_local_create_session", json::object()},
      {"hexarn_local_cancel_turn", json::object()},
      {"hexarn_job_stop", {{"runId", "j-1"}}},
      {"hexarn_job_stop", {{"runId", "j-"}}},
      {"hexarn_job_answer", {{"runId", "j-1"}, {"text", "   "}}},
      {"hexarn_job_answer", {{"runId", "j-1"}, {"text", "yes"}}},
      {"hexarn_local_send_control", {{"line", {{"type", "message"}}}}},
      {"hexarn_job_reveal", {{"path", "relative"}}},
  };
  const std::vector<std::string> expected = {
      "ok []", R"(ok "stdio-session")", "ok false", "ok false", "err invalid job id", "err an empty answer",
      "ok false", "err only approval answers can be sent", "err not an absolute path",
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(call(calls[i].first, calls[i].second), expected[i]) << calls[i].first << " " << calls[i].second;
  }
}

TEST_F(AgentCommands, JobLinesReachTheAgent) {
  spawn_local_agent(*state);
  EXPECT_EQ(call("hexarn_job_stop", {{"runId", "j-1"}}), "ok true");
  EXPECT_EQ(call("hexarn_job_answer", {{"runId", "j-1"}, {"text", "  go on  "}}), "ok true");
  ASSERT_TRUE(eventually([&] { return fake.stdin_lines().size() == 2; }));
  EXPECT_EQ(fake.stdin_lines(), (std::vector<std::string>{R"({"runId":"j-1","type":"cancel"})",
                                                          R"({"content":"go on","runId":"j-1","type":"message"})"}));
}

// Sign-in changes that wait for a busy agent to go idle hold no worker:
// with eight of them waiting, a quick command still answers at once.
TEST_F(AgentCommands, SignInChangesWaitingForIdleHoldNoWorker) {
  state->host->settings.idle_wait_interval = std::chrono::milliseconds(2);
  state->host->settings.idle_wait_attempts = 1'000'000;
  spawn_local_agent(*state);
  ASSERT_EQ(state->launch_count->load(), 1u);
  state->active_turn_count->store(1);
  std::vector<std::future<runtime::Answer>> logins;
  for (int i = 0; i < 8; ++i) {
    logins.push_back(runtime::test::invoke_async(
        *app, "hexarn_local_set_agent_login", {{"endpoint", "https://a.example"}, {"token", "a.b.c" + std::to_string(i)}}));
  }
  auto status = runtime::test::invoke_async(*app, "hexarn_local_port");
  ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcome(status.get()), "ok 0");
  for (auto& login : logins) EXPECT_EQ(login.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  state->active_turn_count->store(0);
  for (auto& login : logins) {
    const auto answer = outcome(login.get());
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  }
  EXPECT_GT(state->launch_count->load(), 1u);
}

TEST_F(AgentCommands, RevealShowsAJobFile) {
  std::filesystem::create_directories(fake.root() / "jobs");
  std::ofstream(fake.root() / "jobs" / "r.md") << "x";
  EXPECT_EQ(call("hexarn_job_reveal", {{"path", (fake.root() / "jobs" / "r.md").string()}}), "ok null");
  EXPECT_EQ(opener->revealed().size(), 1u);
}

TEST_F(AgentCommands, StartStatusPortStop) {
  EXPECT_EQ(call("hexarn_local_status"), status_answer(*state, "stopped"));
  EXPECT_EQ(call("hexarn_local_set_api_key", {{"key", " rk "}}), "ok null");
  EXPECT_EQ(call("hexarn_local_start"), status_answer(*state, "running"));
  EXPECT_EQ(call("hexarn_local_start"), status_answer(*state, "running"));
  EXPECT_EQ(state->launch_count->load(), 1u);
  EXPECT_EQ(call("hexarn_local_port"), "ok 0");
  ASSERT_TRUE(eventually([&] { return fake.launches().size() == 1; }));
  EXPECT_EQ(fake.launches()[0]["env"]["TALVEXROUTER_API_KEY"], "rk");
  EXPECT_EQ(call("hexarn_local_set_agent_login", {{"endpoint", "ftp://x"}, {"token", "a.b.c"}}),
            "err agent endpoint must be https");
  EXPECT_EQ(call("hexarn_local_set_agent_login", {{"endpoint", "https://a.example"}, {"token", "a.b.c"}}), "ok 2");
  EXPECT_EQ(call("hexarn_local_stop"), "ok null");
  EXPECT_EQ(call("hexarn_local_status"), status_answer(*state, "stopped"));
}

TEST_F(AgentCommands, AutomaticStartRunsTheInstalledTool) {
  log::Capture logs;
  auto_start_local_agent(*app, fake.root());
  EXPECT_TRUE(eventually([&] { return logs.contains("[hexarn-local] auto-start result: Running"); }));
  EXPECT_EQ(state->executable_path->get(), fake.root() / "bin" / "hexarn");
}

TEST_F(AgentCommands, AutomaticStartFromAnEmptyRootInstallsAndRuns) {
  DownloadHost downloads(default_platform_tag());
  state->host->settings.download_base = downloads.base();
  log::Capture logs;
  auto_start_local_agent(*app, fake.root() / "elsewhere");
  EXPECT_TRUE(eventually([&] { return logs.contains("[hexarn-local] auto-start result: Running"); }));
  EXPECT_EQ(downloads.binary_requests.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(fake.root() / "elsewhere" / "bin" / ".hexarn_version"));
}

}  // namespace
}  // namespace talvex::agent

namespace talvex::agent {
namespace {

using namespace testing;
using nlohmann::json;

// Turns that last hold no worker: with one worker, a turn the agent never
// ends still leaves room for every other command, and the turn answers
// when it ends.
TEST(AgentTurnCommand, ALongTurnHoldsNoWorker) {
  FakeAgent fake(json::parse(R"({"stdio": {"on_content": {"think": []}}})"));
  auto state = state_for(fake);
  runtime::Tasks::Options one_worker;
  one_worker.workers = 1;
  auto app = agent_app(state, fake.root() / "app", one_worker);
  spawn_local_agent(*state);

  auto streamed = std::make_shared<std::vector<std::string>>();
  auto streamed_mutex = std::make_shared<std::mutex>();
  auto answered = std::make_shared<std::promise<runtime::Answer>>();
  runtime::Invocation turn;
  turn.command = "hexarn_local_chat_stream";
  turn.payload = runtime::test::args_value({{"sessionId", "stdio-session"}, {"message", "think"}, {"onEvent", "__CHANNEL__:1"}});
  turn.resolver = runtime::Resolver([answered](runtime::Answer a) { answered->set_value(std::move(a)); });
  turn.open_channel = [streamed, streamed_mutex](const talvex::json::Value&) -> std::optional<runtime::Channel> {
    return runtime::Channel::checked(1, [streamed, streamed_mutex](const std::string& text) {
      std::lock_guard lock(*streamed_mutex);
      streamed->push_back(text);
      return true;
    });
  };
  app->invoke(std::move(turn));
  ASSERT_TRUE(eventually([&] { return state->active_turn->get().has_value(); }));

  auto status = std::async(std::launch::async, [&] { return runtime::test::invoke(*app, "hexarn_local_status"); });
  ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the turn holds the worker";
  EXPECT_EQ(outcome(status.get()), status_answer(*state, "running"));
  EXPECT_EQ(outcome(runtime::test::invoke(*app, "hexarn_local_cancel_turn")), "ok true");
  auto answer = answered->get_future();
  EXPECT_EQ(outcome(answer.get()), "ok null");
  std::lock_guard lock(*streamed_mutex);
  EXPECT_EQ(*streamed, (std::vector<std::string>{R"({"event":"done","data":"{\"cancelled\":true}","runId":"main"})"}));
  stop_local_agent(*state);
}

}  // namespace
}  // namespace talvex::agent
