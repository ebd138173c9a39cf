#include "activity/tracker.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "activity_test_support.h"

namespace talvex::activity {
namespace {

using namespace std::chrono;

// A tracker on fake snapshots: each tick's snapshot is scripted, and what the
// snapshot was asked for is recorded.
class TrackerTick : public ::testing::Test {
 protected:
  TrackerTick() {
    env.take_snapshot = [this](bool ocr) {
      asked.push_back(ocr);
      ActivitySnapshot s;
      s.captured_at = SystemTime(seconds(1'741'000'000)) + wall;
      if (!title.empty()) s.active_window = ActivityWindow{title, "App", std::nullopt, 1};
      if (ocr && text) s.ocr_text = text;
      return s;
    };
    env.monotonic_now = [this] { return MonotonicTime() + mono; };
    env.sinks.privacy_on = [this] { return privacy; };
    env.sinks.live = [this](LiveMirror m) { lives.push_back(std::move(m)); };
    env.sinks.frame = [this](FrameMirror m) { frames.push_back(std::move(m)); };
  }
  // Advances both clocks and ticks.
  bool tick_after(seconds gap) {
    mono += gap;
    wall += gap;
    const std::size_t before = asked.size();
    tracker_tick(state, env);
    return asked.size() > before && asked.back();
  }

  testing::TempDir dir;
  ActivityTrackerState state{dir.path() / "activity"};
  TrackerEnv env;
  std::string title = "A";
  std::optional<std::string> text = "words";
  bool privacy = false;
  seconds mono{1000};
  seconds wall{0};
  std::vector<bool> asked;
  std::vector<LiveMirror> lives;
  std::vector<FrameMirror> frames;
};

TEST_F(TrackerTick, TextRecognitionDecisions) {
  EXPECT_TRUE(tick_after(10s));    // first tick: never recognised yet
  EXPECT_FALSE(tick_after(10s));   // same window
  EXPECT_FALSE(tick_after(109s));  // 119 s after the recognition
  EXPECT_TRUE(tick_after(1s));     // 120 s
  title = "B";
  EXPECT_FALSE(tick_after(10s));   // first sees B
  EXPECT_TRUE(tick_after(10s));    // recognises B
  EXPECT_FALSE(tick_after(10s));
  text.reset();                    // recognition gives nothing from now on
  title = "C";
  EXPECT_FALSE(tick_after(10s));
  EXPECT_TRUE(tick_after(10s));
  EXPECT_TRUE(tick_after(10s));    // asks again while it never succeeded on C
  title = "";                      // no active window: differs from C's mark
  EXPECT_TRUE(tick_after(10s));
}

TEST_F(TrackerTick, FrameRetentionRunsAtTheFirstTickThenHourly) {
  int runs = 0;
  env.retention = [&] { ++runs; };
  tick_after(10s);
  EXPECT_EQ(runs, 1);
  tick_after(seconds(kRetentionEvery) - 1s);
  EXPECT_EQ(runs, 1);
  tick_after(1s);  // an hour after the first run
  EXPECT_EQ(runs, 2);
  tick_after(10s);
  EXPECT_EQ(runs, 2);
}

TEST_F(TrackerTick, PrivacyModeAsksForNoTextAndNoneIsWrittenOrHooked) {
  privacy = true;
  std::vector<std::optional<std::string>> hooked;
  set_memory_hook(state, [&](std::shared_ptr<const ActivitySnapshot> s, std::shared_ptr<const std::vector<ActivityAlert>>) {
    return MemoryTask([&hooked, s] { hooked.push_back(s->ocr_text); });
  });
  EXPECT_FALSE(tick_after(10s));
  EXPECT_FALSE(tick_after(10s));
  EXPECT_TRUE(frames.empty());
  ASSERT_EQ(lives.size(), 2u);
  EXPECT_EQ(lives[1].raw_text->find("Screen Content"), std::string::npos);
  ASSERT_EQ(hooked.size(), 2u);
  EXPECT_FALSE(hooked[0]);
  privacy = false;
  EXPECT_TRUE(tick_after(10s));  // the mark never recorded a recognition
  EXPECT_EQ(frames.size(), 1u);
}

TEST_F(TrackerTick, HookRunsAfterTheRecorderWithCopies) {
  std::vector<std::string> order;
  env.sinks.live = [&](LiveMirror) { order.push_back("recorder"); };
  set_memory_hook(state, [&](std::shared_ptr<const ActivitySnapshot> s, std::shared_ptr<const std::vector<ActivityAlert>> a) {
    order.push_back("hook called");
    EXPECT_EQ(s->active_window->title, "A");
    EXPECT_TRUE(a->empty());
    return MemoryTask([&order] { order.push_back("hook task"); });
  });
  tick_after(10s);
  EXPECT_EQ(order, (std::vector<std::string>{"recorder", "hook called", "hook task"}));
  EXPECT_TRUE(has_memory_hook(state));
}

TEST_F(TrackerTick, LoopEndsAtItsWaitOrWhenNotRunning) {
  // Asked to stop before the first tick: nothing is taken.
  state.running = true;
  run_tracker_loop(state, env, [](milliseconds) { return false; });
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "activity" / "LIVE.md"));
  // Stopped while waiting: it ends without a tick.
  int waits = 0;
  run_tracker_loop(state, env, [&](milliseconds d) {
    EXPECT_EQ(d, 10s);
    if (++waits == 3) activity_tracker_stop(state);
    return true;
  });
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_FALSE(activity_tracker_is_running(state));
}

}  // namespace
}  // namespace talvex::activity
