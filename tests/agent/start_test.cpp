#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "agent/local_agent.h"
#include "agent/stdio_protocol.h"
#include "common/log.h"
#include "fake_agent.h"

namespace talvex::agent {
namespace {

using namespace testing;
using nlohmann::json;

AgentRunState status_of(const HexarnLocalState& s) { return s.status->get(); }

TEST(AgentStart, StdioIsRunningAtOnceEvenForAChildThatExits) {
  // It lives past the start's last step (the relay's start), then exits.
  FakeAgent fake(json::parse(R"({"stdio": {"start": [{"sleep_ms": 500}, {"exit": 0}]}})"));
  auto state = state_for(fake);
  spawn_local_agent(*state);
  EXPECT_EQ(status_of(*state), AgentRunState::Running);
  EXPECT_EQ(state->last_error->get(), std::nullopt);
  EXPECT_EQ(state->launch_count->load(), 1u);
  EXPECT_TRUE(eventually([&] { return status_of(*state) == AgentRunState::Stopped; }));
  EXPECT_EQ(fake.launches().front()["argv"], json({fake.exe().string(), "agent", "stdio"}));
  stop_local_agent(*state);
}

TEST(AgentStart, AStartWhileRunningStartsNothing) {
  FakeAgent fake;
  auto state = state_for(fake);
  spawn_local_agent(*state);
  ASSERT_EQ(status_of(*state), AgentRunState::Running);
  log::Capture logs;
  spawn_local_agent(*state);
  EXPECT_TRUE(logs.contains("[hexarn-local] already running/starting, skip"));
  EXPECT_EQ(state->launch_count->load(), 1u);
  ASSERT_TRUE(eventually([&] { return fake.launches().size() == 1; }));
  stop_local_agent(*state);
}

TEST(AgentStart, LaunchCountCountsChildrenStarted) {
  FakeAgent fake;
  auto state = state_for(fake);
  for (std::size_t i = 1; i <= 3; ++i) {
    spawn_local_agent(*state);
    ASSERT_TRUE(eventually([&] { return fake.launches().size() == i; }));
    stop_local_agent(*state);
  }
  ::chmod(fake.exe().c_str(), 0644);
  spawn_local_agent(*state);
  EXPECT_EQ(state->launch_count->load(), 3u);
}

TEST(AgentStart, NonExecutableFileGivesSpawnFailed) {
  FakeAgent fake;
  ::chmod(fake.exe().c_str(), 0644);
  auto state = state_for(fake);
  log::Capture logs;
  spawn_local_agent(*state);
  EXPECT_EQ(status_of(*state), AgentRunState::Error);
  EXPECT_EQ(state->last_error->get(), std::optional<std::string>("Spawn failed: Permission denied (os error 13)"));
  EXPECT_TRUE(logs.contains("[hexarn-local] spawn failed: Permission denied (os error 13)"));
  EXPECT_EQ(state->launch_count->load(), 0u);
  EXPECT_EQ(state->process->get(), nullptr);
}

TEST(AgentStart, WithoutExecutablePathNothingStarts) {
  auto state = std::make_shared<HexarnLocalState>(quick_host());
  log::Capture logs;
  spawn_local_agent(*state);
  EXPECT_TRUE(logs.contains("[hexarn-local] data dir not set yet"));
  EXPECT_EQ(status_of(*state), AgentRunState::Stopped);
  EXPECT_EQ(state->last_error->get(), std::nullopt);
}

struct ReadyCase {
  const char* name;
  const char* health;
  std::chrono::milliseconds interval;
  AgentRunState status;
  std::string log;
  std::optional<std::string> error;
  std::size_t looks;  // requests the fake saw
};

TEST(AgentStart, HttpReadiness) {
  const std::vector<ReadyCase> cases = {
      {"first answer", R"({"ready_after": 0})", 300ms, AgentRunState::Running, "[hexarn-local] ready after ~0ms",
       std::nullopt, 1},
      {"three 404s first", R"({"ready_after": 3})", 300ms, AgentRunState::Running, "[hexarn-local] ready after ~900ms",
       std::nullopt, 4},
      {"always 404", R"({"always": 404})", 50ms, AgentRunState::Error,
       "[hexarn-local] timed out waiting for hexarn to become ready",
       std::string("Timeout: hexarn did not start within 10s"), 200},
  };
  for (const auto& c : cases) {
    FakeAgent fake(json{{"serve", {{"health", json::parse(c.health)}}}});
    auto host = quick_host({{"TALVEX_HEXARN_TRANSPORT", "http"}});
    host.settings.readiness_interval = c.interval;
    host.settings.readiness_attempts = AgentSettings{}.readiness_attempts;
    log::Capture logs;
    // No time passes: each wait only holds the looks until the fake listens,
    // so every look reaches it and is counted.
    std::vector<std::chrono::milliseconds> waits;
    host.settings.readiness_sleep = [&](std::chrono::milliseconds d) {
      waits.push_back(d);
      ASSERT_TRUE(eventually([&] { return logs.contains("[hexarn-local] serving on "); }));
    };
    auto state = state_for(fake, std::move(host));
    spawn_local_agent(*state);
    EXPECT_EQ(fake.with_key("http").size(), c.looks) << c.name;
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(c.looks, c.interval)) << c.name;
    EXPECT_EQ(status_of(*state), c.status) << c.name;
    EXPECT_TRUE(logs.contains(c.log)) << c.name;
    EXPECT_EQ(state->last_error->get(), c.error) << c.name;
    const auto port = state->http_port->get();
    EXPECT_NE(port, 0) << c.name;
    EXPECT_TRUE(logs.contains("[hexarn-local] spawning hexarn agent serve on port " + std::to_string(port)));
    ASSERT_EQ(fake.launches().size(), 1u) << c.name;
    EXPECT_EQ(fake.launches()[0]["argv"], json({fake.exe().string(), "agent", "serve", "--port", std::to_string(port)}));
    // The child is kept in the slot also when it never became ready.
    const auto process = state->process->get();
    ASSERT_NE(process, nullptr) << c.name;
    EXPECT_FALSE(process->child->try_wait()->has_value()) << c.name;
    EXPECT_TRUE(eventually([&] { return logs.contains("[hexarn-local] serving on " + std::to_string(port)); }))
        << c.name << ": standard output is logged";
    stop_local_agent(*state);
    EXPECT_EQ(state->http_port->get(), 0);
  }
}

TEST(AgentStart, ConcurrentStartsStartOneChild) {
  FakeAgent fake;
  auto state = state_for(fake);
  auto first = std::async(std::launch::async, [&] { spawn_local_agent(*state); });
  auto second = std::async(std::launch::async, [&] { spawn_local_agent(*state); });
  first.get();
  second.get();
  EXPECT_EQ(state->launch_count->load(), 1u);
  EXPECT_EQ(status_of(*state), AgentRunState::Running);
  ASSERT_TRUE(eventually([&] { return fake.launches().size() == 1; }));
  stop_local_agent(*state);
  EXPECT_EQ(fake.launches().size(), 1u);
}

}  // namespace
}  // namespace talvex::agent
