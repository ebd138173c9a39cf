#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "platform/idle_inhibitor.h"
#include "voice/keepawake.h"

namespace talvex::voice {
namespace {

using Command = KeepAwakeCommand;

// A lease on a clock the test moves; its messages reach a holder over a
// recording inhibitor when the test delivers them.
struct LeaseFixture : ::testing::Test {
  LeaseFixture() {
    auto [s, r] = keepawake_channel();
    (void)cell.fill(std::move(s));
    receiver.emplace(std::move(r));
  }
  std::vector<Command> queued() {
    std::vector<Command> out;
    while (auto c = receiver->try_receive()) out.push_back(*c);
    return out;
  }
  void deliver() {
    for (Command c : queued()) holder.handle(c);
  }

  std::uint64_t now = 1'000'000;
  KeepAwakeCell cell;
  std::optional<KeepAwakeReceiver> receiver;
  KeepAwakeLease lease{[this] { return now; }, cell};
  platform::SimulatedIdleInhibitor inhibitor;
  KeepAwakeHolder holder{&inhibitor, lease.deadline_value()};
};

TEST_F(LeaseFixture, TouchesExpiryAndEndsAcquireAndReleaseOnce) {
  log::Capture logs;
  struct Step {
    const char* what;
    std::uint64_t at;
    std::uint64_t deadline_after;
    std::vector<Command> sent;
    std::size_t held;
  };
  const Step steps[] = {
      {"touch", 1'000'000, 1'180'000, {Command::Acquire}, 1},
      {"touch", 1'100'000, 1'280'000, {}, 1},
      {"check", 1'280'000, 1'280'000, {}, 1},  // a deadline equal to now is not yet past
      {"check", 1'280'001, 0, {Command::Release}, 0},
      {"check", 1'300'000, 0, {}, 0},
      {"end", 1'300'000, 0, {}, 0},
      {"touch", 1'400'000, 1'580'000, {Command::Acquire}, 1},
      {"end", 1'400'001, 0, {Command::Release}, 0},
  };
  for (const Step& step : steps) {
    now = step.at;
    const std::string what = step.what;
    if (what == "touch") lease.touch();
    if (what == "check") lease.check();
    if (what == "end") lease.end();
    const auto sent = queued();
    EXPECT_EQ(lease.deadline(), step.deadline_after) << what << " at " << step.at;
    EXPECT_EQ(sent, step.sent) << what << " at " << step.at;
    for (Command c : sent) holder.handle(c);
    EXPECT_EQ(inhibitor.held(), step.held) << what << " at " << step.at;
  }
  EXPECT_EQ(inhibitor.log(), (std::vector<std::string>{"acquire 1", "release 1", "acquire 2", "release 2"}));
  EXPECT_TRUE(logs.contains("[voice-keepawake] acquired (idle sleep blocked)"));
  EXPECT_TRUE(logs.contains("[voice-keepawake] released (system may idle-sleep)"));
}

TEST_F(LeaseFixture, CrossedMessagesFollowTheLeaseNotTheirOrder) {
  // Held; the lease expires and is touched again before the holder hears
  // of either: the release arrives while the lease is live and is ignored.
  lease.touch();
  deliver();
  now += kLeaseMs + 1;
  lease.check();
  lease.touch();
  deliver();
  EXPECT_EQ(inhibitor.held(), 1u);

  // An acquire that arrives after the lease was ended acquires nothing.
  lease.end();
  deliver();
  lease.touch();
  lease.end();
  holder.handle(Command::Release);
  holder.handle(Command::Acquire);
  EXPECT_EQ(inhibitor.held(), 0u);
  (void)queued();
}

TEST_F(LeaseFixture, ARefusedInhibitorIsLoggedAndTriedAgainOnTheNextLease) {
  log::Capture logs;
  inhibitor.fail_acquire("Access denied");
  lease.touch();
  deliver();
  EXPECT_TRUE(logs.contains("[voice-keepawake] acquire failed: Access denied"));
  lease.touch();
  deliver();
  EXPECT_EQ(inhibitor.held(), 0u);
  inhibitor.fail_acquire(std::nullopt);
  lease.end();
  lease.touch();
  deliver();
  EXPECT_EQ(inhibitor.held(), 1u);
}

TEST(KeepAwakeLease, ATouchBeforeTheHolderStartedSendsNothing) {
  KeepAwakeCell empty;
  std::uint64_t now = 5;
  KeepAwakeLease lease([&] { return now; }, empty);
  lease.touch();
  EXPECT_EQ(lease.deadline(), 5 + kLeaseMs);
}

TEST(MeetingPoll, AddressesAndAnswers) {
  EXPECT_EQ(meeting_status_url(std::nullopt), "http://127.0.0.1:3030/meetings/status");
  EXPECT_EQ(meeting_status_url("http://h:1///"), "http://h:1/meetings/status");
  EXPECT_EQ(meeting_status_url(""), "/meetings/status");

  struct Case {
    long status;
    const char* body;
    bool active;
  };
  const Case cases[] = {
      {200, R"({"active":true,"x":1})", true}, {200, R"({"active":false})", false},
      {200, R"({"active":"true"})", false},    {200, R"({"active":1})", false},
      {200, "[true]", false},                  {200, "{}", false},
      {500, R"({"active":true})", false},      {200, "not json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(meeting_active(c.status, c.body), c.active) << c.status << " " << c.body;
}

TEST(MeetingPoll, TouchesWhileActiveAndLogsTheChanges) {
  log::Capture logs;
  std::vector<bool> answers = {true, true, false, false};
  std::size_t next = 0;
  int touches = 0;
  MeetingPoll poll("u", [&](const std::string&) { return answers[next++]; }, [&] { ++touches; });
  for (std::size_t i = 0; i < answers.size(); ++i) poll.tick();
  EXPECT_EQ(touches, 2);
  const auto messages = logs.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "[voice-keepawake] screenpipe reports an active call \u2014 holding system awake"),
            1);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "[voice-keepawake] screenpipe call ended \u2014 lease will expire naturally"),
            1);
}

}  // namespace
}  // namespace talvex::voice
