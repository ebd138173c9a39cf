#include "shell/sleep_recovery.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "common/log.h"
#include "platform/sleep_signal.h"
#include "runtime/services.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using namespace std::chrono_literals;
using Watch = AgentWatch;
using Lines = std::vector<std::string>;

// A watchdog on fake clocks over an agent the test sets.
struct Wake : ::testing::Test {
  test::ShellApp shell{};
  Watch::Snapshot agent{Watch::Status::Running, Watch::Process::Alive, false, 0};
  bool registered = true;
  int restarts = 0;
  const std::chrono::system_clock::time_point wall0{std::chrono::seconds(1'800'000'000)};
  const std::chrono::steady_clock::time_point mono0{std::chrono::hours(1000)};
  std::chrono::seconds wall_at{0};
  std::chrono::seconds mono_at{0};
  SleepRecoveryWatchdog watchdog{shell.app(),
                                 Watch{[this]() -> std::optional<Watch::Snapshot> {
                                         if (!registered) return std::nullopt;
                                         return agent;
                                       },
                                       [this] {
                                         ++restarts;
                                         agent.process = Watch::Process::Alive;
                                       }},
                                 wall0};
  log::Capture capture;

  // Both clocks move by `awake`; the wall clock also by `asleep`.
  void advance(std::chrono::seconds awake, std::chrono::seconds asleep = 0s) {
    wall_at += awake + asleep;
    mono_at += awake;
    watchdog.tick(wall0 + wall_at, mono0 + mono_at);
  }
  std::int64_t wall_ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>((wall0 + wall_at).time_since_epoch()).count(); }
  Lines events() {
    shell.flush();
    auto e = shell.events();
    shell.clear_events();
    return e;
  }
  Lines warnings() {
    Lines out;
    for (const auto& m : capture.messages()) {
      if (m.starts_with("[sleep-recovery]")) out.push_back(m);
    }
    return out;
  }
};

TEST_F(Wake, AGapOfMoreThan35SecondsIsAWake) {
  advance(5s, 30s);  // a 35 s gap
  EXPECT_EQ(events(), Lines{});
  advance(5s, 31s);  // 36 s
  EXPECT_EQ(events(), Lines{"system-woke {\"slept_secs\":31}"});
  advance(0s, 600s);
  EXPECT_EQ(events(), Lines{"system-woke {\"slept_secs\":595}"});
  // A clock that goes back is no gap.
  wall_at -= 100s;
  advance(5s);
  EXPECT_EQ(events(), Lines{});
  EXPECT_EQ(restarts, 0);
}

TEST_F(Wake, AStoppedOrMissingAgentIsLeftAlone) {
  for (const auto status : {Watch::Status::Stopped, Watch::Status::Starting, Watch::Status::Downloading, Watch::Status::Error}) {
    agent = {status, Watch::Process::None, false, 0};
    advance(5s, 100s);
    advance(20s);
  }
  registered = false;
  advance(5s);
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(warnings().size(), 4u);  // the four wake lines only
}

TEST_F(Wake, AGoneProcessIsRestartedAtMostOncePerMinute) {
  agent.process = Watch::Process::Exited;
  advance(5s);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(events(), Lines{"hexarn-restarted {\"reason\":\"process_exited\"}"});
  // Killed again 20 s later: the cooldown holds until 60 s after the first.
  advance(20s);
  agent.process = Watch::Process::Unreadable;
  advance(5s);
  EXPECT_EQ(restarts, 1);
  for (int i = 0; i < 6; ++i) advance(5s);  // 55 s after the first restart
  EXPECT_EQ(restarts, 1);
  advance(5s);
  EXPECT_EQ(restarts, 2);
  agent.process = Watch::Process::None;  // running with an empty slot
  advance(60s);
  EXPECT_EQ(restarts, 3);
  const auto w = warnings();
  EXPECT_EQ(std::count(w.begin(), w.end(), "[sleep-recovery] hexarn exited but restart cooldown active"), 7);
  EXPECT_EQ(std::count(w.begin(), w.end(), "[sleep-recovery] hexarn exited unexpectedly \u2014 restarting"), 3);
}

TEST_F(Wake, AStreamStalledAcrossTheSleepRestartsTheAgent) {
  agent.streaming = true;
  agent.last_stream_event_ms = wall_ms();
  advance(5s, 600s);
  events();
  advance(5s);
  advance(5s);  // 10 s after the wake: not yet
  EXPECT_EQ(restarts, 0);
  advance(5s);  // 15 s
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(events(), (Lines{"hexarn-stream-interrupted {\"reason\":\"stream_stalled_after_wake\"}",
                             "hexarn-restarted {\"reason\":\"system_sleep\"}"}));
  advance(20s);
  EXPECT_EQ(restarts, 1);  // the wake was dealt with
}

TEST_F(Wake, AStreamThatGotAnEventAfterTheWakeIsLeftAlone) {
  agent.streaming = true;
  advance(5s, 600s);
  agent.last_stream_event_ms = wall_ms() + 1000;
  advance(15s);
  EXPECT_EQ(restarts, 0);
  // A second wake while a restart is recent only warns.
  agent.process = Watch::Process::Exited;
  advance(5s);
  agent.last_stream_event_ms = 0;
  advance(5s, 100s);
  advance(15s);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(warnings().back(), "[sleep-recovery] stream stalled after wake but restart cooldown active");
}

// The services as the program runs them, with a tick an hour apart: only
// the system's end of sleep can bring the second one.
TEST(WakeService, TheSystemsEndOfSleepBringsTheTickAtOnce) {
  test::ShellApp shell;
  std::mutex m;
  std::condition_variable cv;
  int reads = 0;
  install_agent_watch(shell.app(), Watch{[&]() -> std::optional<Watch::Snapshot> {
                                           std::lock_guard lock(m);
                                           ++reads;
                                           cv.notify_all();
                                           return std::nullopt;
                                         },
                                         {}});
  const auto reads_reach = [&](int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 60s, [&] { return reads >= n; });
  };
  auto signal = std::make_shared<platform::SimulatedSleepSignal>();
  runtime::Services services;
  ASSERT_TRUE(services
                  .start("wake-watchdog",
                         [&](runtime::ServiceContext& s) { sleep_recovery_watchdog(shell.app(), s, 1h); })
                  .ok());
  ASSERT_TRUE(reads_reach(1));
  ASSERT_TRUE(services.start("sleep-signal", [&](runtime::ServiceContext& s) { listen_for_wake(shell.app(), s, signal); })
                  .ok());
  signal->send(platform::SleepChange::Sleeping);
  signal->send(platform::SleepChange::Woke);
  EXPECT_TRUE(reads_reach(2));
  signal->send(platform::SleepChange::Woke);
  EXPECT_TRUE(reads_reach(3));
  EXPECT_EQ(services.stop_all(10s), std::vector<std::string>{}) << "both end when asked";

}

}  // namespace
}  // namespace talvex::shell
