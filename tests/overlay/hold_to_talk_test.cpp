// Hold-to-talk's poller, tick by tick on a clock the test moves, and its
// switches with the poller run on the test's thread.

#include "overlay/hold_to_talk.h"

#include <gtest/gtest.h>

#include "platform/pointer_state.h"

namespace talvex::overlay {
namespace {

using Lines = std::vector<std::string>;
using platform::modifier_flag::kCommand;
using platform::modifier_flag::kControl;
using platform::modifier_flag::kOption;
using platform::modifier_flag::kShift;
constexpr std::uint64_t kChord = kControl | kOption;

class Hold : public ::testing::Test {
 protected:
  void SetUp() override { pointer->set_primary_height(800); }
  HoldToTalkPorts ports() {
    HoldToTalkPorts p;
    p.pointer = pointer;
    p.list_displays = [this] { return Result<std::vector<OverlayDisplay>, std::string>(displays); };
    p.ensure_windows = [this](const std::vector<OverlayDisplay>& d) -> Result<std::uint64_t, std::string> {
      log.push_back("ensure " + std::to_string(d.size()));
      return fail("no windows");
    };
    p.overlay_windows = [] { return std::vector<std::string>{"visual-overlay-1"}; };
    p.emit_to = [this](const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
      log.push_back(label + " " + event + " " + payload.dump());
      if (on_emit) on_emit(event, payload);
    };
    return p;
  }
  // `ms` of ticks with `flags` held.
  bool hold_for(HoldToTalkPoller& poller, std::uint64_t flags, int ms, bool enabled = true) {
    pointer->set_modifiers(flags);
    bool on = true;
    for (int t = 0; t < ms; t += 33) {
      now += std::chrono::milliseconds(33);
      on = poller.poll_tick(now, enabled);
    }
    return on;
  }
  Lines take() { return std::exchange(log, {}); }

  std::shared_ptr<platform::SimulatedPointerState> pointer = std::make_shared<platform::SimulatedPointerState>();
  std::vector<OverlayDisplay> displays{{1, {0, 0, 1000, 800}, true}};
  HoldToTalkPoller::Instant now{std::chrono::hours(1)};
  Lines log;
  std::function<void(const std::string&, const nlohmann::ordered_json&)> on_emit;
};

TEST_F(Hold, AShortPressSendsNothingAndAHeldChordStartsAHold) {
  HoldToTalkPoller poller(ports());
  pointer->set_position({10, 20});
  hold_for(poller, kChord, 200);
  hold_for(poller, 0, 33);
  EXPECT_EQ(take(), Lines{});

  hold_for(poller, kChord, 300);
  EXPECT_EQ(take(), (Lines{"ensure 1", R"(main bar:hold-to-talk {"down":true})",
                           R"(visual-overlay-1 visual-overlay://trail {"points":[{"x":10.0,"y":20.0}],"start":true,"done":false})"}))
      << "a still pointer gives one point";
  pointer->move_by(3, 0);
  hold_for(poller, kChord, 33);
  EXPECT_EQ(take(), (Lines{R"(visual-overlay-1 visual-overlay://trail {"points":[{"x":13.0,"y":20.0}],"start":false,"done":false})"}));
  pointer->move_by(1, 1);  // under 2 points
  hold_for(poller, kChord, 33);
  hold_for(poller, 0, 33);
  EXPECT_EQ(take(), (Lines{R"(visual-overlay-1 visual-overlay://trail {"points":[],"start":false,"done":true})",
                           R"(main bar:hold-to-talk {"down":false,"trail":[{"x":10.0,"y":20.0},{"x":13.0,"y":20.0}]})"}));
}

TEST_F(Hold, OtherModifiersBreakTheChord) {
  for (const std::uint64_t extra : {kShift, kCommand}) {
    HoldToTalkPoller poller(ports());
    hold_for(poller, kChord | extra, 500);
    EXPECT_EQ(take(), Lines{}) << extra;
    hold_for(poller, kChord | 0x100, 300);  // flags outside the four are ignored
    ASSERT_EQ(take().size(), 3u);
    hold_for(poller, kChord | extra, 33);
    const Lines ended = take();
    ASSERT_EQ(ended.size(), 2u) << extra;
    EXPECT_NE(ended[1].find(R"("down":false)"), std::string::npos);
  }
}

TEST_F(Hold, TheTrailStopsAtFifteenHundredPoints) {
  HoldToTalkPoller poller(ports());
  pointer->set_modifiers(kChord);
  for (int i = 0; i < 1600 + 9; ++i) {
    pointer->move_by(3, 0);
    now += std::chrono::milliseconds(33);
    poller.poll_tick(now, true);
  }
  hold_for(poller, 0, 33);
  const Lines lines = take();
  const auto done = nlohmann::json::parse(lines.back().substr(std::string("main bar:hold-to-talk ").size()));
  EXPECT_EQ(done["trail"].size(), kMaxTrailPoints);
}

TEST_F(Hold, NoPrimaryDisplayHoldsWithoutPoints) {
  displays = {{2, {0, 0, 10, 10}, false}};
  HoldToTalkPoller poller(ports());
  hold_for(poller, kChord, 400);
  hold_for(poller, 0, 33);
  EXPECT_EQ(take(), (Lines{"ensure 1", R"(main bar:hold-to-talk {"down":true})",
                           R"(visual-overlay-1 visual-overlay://trail {"points":[],"start":true,"done":true})",
                           R"(main bar:hold-to-talk {"down":false,"trail":[]})"}));
}

TEST_F(Hold, TurningOffOrAScreenReaderEndsTheHold) {
  HoldToTalkPoller poller(ports());
  hold_for(poller, kChord, 300);
  take();
  EXPECT_FALSE(hold_for(poller, kChord, 33, false)) << "the poller leaves";
  EXPECT_EQ(take().size(), 2u);

  HoldToTalkPoller reader(ports());
  pointer->set_screen_reader(true);
  hold_for(reader, kChord, 500);
  EXPECT_EQ(take(), Lines{}) << "nothing while the screen reader is on";
  pointer->set_screen_reader(false);
  hold_for(reader, kChord, 33 * 30);  // read again at tick 30, then 250 ms
  ASSERT_EQ(take().size(), 3u);
  pointer->set_screen_reader(true);
  int ticks = 0;
  while (log.empty() && ticks < 40) {
    hold_for(reader, kChord, 33);
    ++ticks;
  }
  EXPECT_EQ(log.size(), 2u) << "ended at the next check";
  EXPECT_LE(ticks, 30);
}

TEST_F(Hold, OffAndOnWhileThePollerLeavesKeepsOnePoller) {
  int starts = 0;
  std::function<void(const HoldToTalk::Sleep&)> body;
  HoldToTalk hold(
      ports(),
      [&](std::function<void(const HoldToTalk::Sleep&)> b) -> Status {
        ++starts;
        body = std::move(b);
        return {};
      },
      [this] { return now; });
  hold.set_enabled(true);
  hold.set_enabled(true);
  ASSERT_EQ(starts, 1);

  // The poller runs here: a hold, then off; while the hold ends, on again.
  int sleeps = 0;
  bool reenabled = false;
  on_emit = [&](const std::string& event, const nlohmann::ordered_json& payload) {
    if (event == kHoldEvent && payload["down"] == false && !reenabled) {
      reenabled = true;
      hold.set_enabled(true);
    }
  };
  pointer->set_modifiers(kChord);
  body([&](std::chrono::milliseconds period) {
    EXPECT_EQ(period, std::chrono::milliseconds(33));
    now += period;
    ++sleeps;
    if (sleeps == 12) hold.set_enabled(false);   // ends the hold; its end switches on again
    if (sleeps == 20) hold.set_enabled(false);   // this time for good
    return true;
  });
  EXPECT_TRUE(reenabled);
  EXPECT_EQ(sleeps, 20) << "the poller went on after the quick off and on";
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(hold.poller_started());

  hold.set_enabled(true);
  EXPECT_EQ(starts, 2) << "a later enable starts a new poller";
}

TEST_F(Hold, AFailedStartClearsTheSwitch) {
  int starts = 0;
  HoldToTalk hold(
      ports(),
      [&](std::function<void(const HoldToTalk::Sleep&)>) -> Status {
        ++starts;
        return fail("no threads");
      },
      [this] { return now; });
  hold.set_enabled(true);
  EXPECT_FALSE(hold.poller_started());
  hold.set_enabled(true);
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(hold.enabled());
}

}  // namespace
}  // namespace talvex::overlay
