// The pointer tracker's ticks on a simulated pointer over two overlay
// windows, the first on the primary display.

#include "overlay/tracker.h"

#include <gtest/gtest.h>

#include "platform/pointer_state.h"

namespace talvex::overlay {
namespace {

using Lines = std::vector<std::string>;

class Tracker : public ::testing::Test {
 protected:
  void SetUp() override {
    pointer->set_primary_height(800);
    auto r = state->lock_ignoring_poison();
    r->displays = {{1, {0, 0, 1000, 800}, true}, {2, {1000, 0, 500, 400}, false}};
    r->window_frames = {{"visual-overlay-1", {0, 0, 1000, 800}}, {"visual-overlay-2", {1000, 0, 500, 400}}};
    r->tracker_running = true;
  }
  TrackerPorts ports() {
    TrackerPorts p;
    p.overlay_windows = [this] { return windows; };
    p.set_click_through = [this](const std::string& label, bool ignore) {
      log.push_back((ignore ? "through " : "takes ") + label);
    };
    p.emit_to = [this](const std::string& label, const nlohmann::ordered_json& sample) {
      log.push_back(label + " " + sample.dump());
    };
    p.pointer = pointer;
    p.state = state;
    return p;
  }
  Lines take() { return std::exchange(log, {}); }

  std::shared_ptr<platform::SimulatedPointerState> pointer = std::make_shared<platform::SimulatedPointerState>();
  std::shared_ptr<OverlayRecordLock> state = std::make_shared<OverlayRecordLock>();
  std::vector<std::string> windows{"visual-overlay-1", "visual-overlay-2"};
  Lines log;
};

TEST_F(Tracker, EndsWithinOneTickWhenEveryWindowIsIdle) {
  const struct {
    std::vector<std::string> windows;
    std::set<std::string> idle;
    bool goes_on;
  } cases[] = {
      {{}, {}, false},
      {{"visual-overlay-1", "visual-overlay-2"}, {"visual-overlay-1", "visual-overlay-2"}, false},
      {{"visual-overlay-1", "visual-overlay-2"}, {"visual-overlay-1"}, true},
  };
  for (const auto& c : cases) {
    windows = c.windows;
    state->lock_ignoring_poison()->idle_labels = c.idle;
    state->lock_ignoring_poison()->tracker_running = true;
    PointerTracker tracker(ports());
    EXPECT_EQ(tracker.tick(), c.goes_on);
    EXPECT_EQ(state->lock_ignoring_poison()->tracker_running, c.goes_on);
  }
}

TEST_F(Tracker, AClickIsSentAtOnceAndMovesOnEvenTicksOnly) {
  PointerTracker tracker(ports());
  pointer->set_position({100, 200});
  ASSERT_TRUE(tracker.tick());  // 1: odd, no click: click-through set, nothing sent
  EXPECT_EQ(take(), (Lines{"through visual-overlay-1", "through visual-overlay-2"}));
  pointer->press(1, true);
  ASSERT_TRUE(tracker.tick());  // 2: the press
  const std::string click = R"({"x":100.0,"y":200.0,"down":true,"clicked":true})";
  EXPECT_EQ(take(), (Lines{"visual-overlay-1 " + click, "visual-overlay-2 " + click, "main " + click}));
  ASSERT_TRUE(tracker.tick());  // 3: held, not moved
  pointer->move_by(0.25, -0.25);
  ASSERT_TRUE(tracker.tick());  // 4: less than half a point
  pointer->move_by(0.25, 0);
  ASSERT_TRUE(tracker.tick());  // 5: odd
  EXPECT_EQ(take(), Lines{});
  ASSERT_TRUE(tracker.tick());  // 6
  const std::string held = R"({"x":100.5,"y":199.75,"down":true,"clicked":false})";
  EXPECT_EQ(take(), (Lines{"visual-overlay-1 " + held, "visual-overlay-2 " + held}));
  pointer->press(1, false);
  ASSERT_TRUE(tracker.tick());  // 7: released, odd
  ASSERT_TRUE(tracker.tick());  // 8
  EXPECT_EQ(take().size(), 2u) << "the button change is sent without a move";
}

TEST_F(Tracker, OnlyTheWindowWhoseRegionHoldsThePointerTakesTheMouse) {
  state->lock_ignoring_poison()->interactive_regions = {
      {"visual-overlay-2", {{10, 10, 100, 50}}},  // window-local
  };
  PointerTracker tracker(ports());
  const struct {
    platform::GlobalPoint at;
    Lines log;
  } steps[] = {
      {{1009, 20}, {"through visual-overlay-1", "through visual-overlay-2"}},
      {{1010, 10}, {"takes visual-overlay-2"}},  // lower edges inside
      {{1109, 59}, {}},
      {{1110, 30}, {"through visual-overlay-2"}},  // upper edge outside
      {{1050, 30}, {"takes visual-overlay-2"}},
  };
  for (const auto& s : steps) {
    pointer->set_position(s.at);
    ASSERT_TRUE(tracker.tick());
    Lines calls;
    for (auto& line : take()) {
      if (line.starts_with("through") || line.starts_with("takes")) calls.push_back(line);
    }
    EXPECT_EQ(calls, s.log) << s.at.x << "," << s.at.y;
  }
  // A window without a frame stays click-through even inside its regions.
  state->lock_ignoring_poison()->window_frames.erase("visual-overlay-2");
  ASSERT_TRUE(tracker.tick());
  Lines calls;
  for (auto& line : take()) {
    if (line.starts_with("through") || line.starts_with("takes")) calls.push_back(line);
  }
  EXPECT_EQ(calls, Lines{"through visual-overlay-2"});
}

TEST_F(Tracker, WithoutAPrimaryDisplayATickDoesNothing) {
  state->lock_ignoring_poison()->displays = {{2, {1000, 0, 500, 400}, false}};
  PointerTracker tracker(ports());
  pointer->press(1, true);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(tracker.tick());
  EXPECT_EQ(take(), Lines{});
}

}  // namespace
}  // namespace talvex::overlay
