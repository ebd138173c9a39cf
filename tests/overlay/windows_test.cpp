#include "overlay/windows.h"

#include <gtest/gtest.h>

#include "platform/window_list.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;
using platform::InputEventType;

json description(std::uint32_t number, std::int32_t pid, std::int32_t layer, Rect b) {
  return json{{"kCGWindowNumber", number},
              {"kCGWindowOwnerPID", pid},
              {"kCGWindowLayer", layer},
              {"kCGWindowOwnerName", "App" + std::to_string(pid)},
              {"kCGWindowAlpha", 1},
              {"kCGWindowBounds", {{"X", b.x}, {"Y", b.y}, {"Width", b.width}, {"Height", b.height}}}};
}

template <typename F>
json changed(json d, F&& change) {
  change(d);
  return d;
}

WindowFact fact(std::uint32_t number, std::int32_t pid, std::int32_t layer, Rect b, std::string owner = {}) {
  if (owner.empty()) owner = "App" + std::to_string(pid);
  return {number, pid, owner, layer, b};
}

TEST(ListWindows, KeepsReadableDescriptionsInOrder) {
  const Rect b{10, 20, 300, 200};
  platform::SimulatedWindowServer server;
  server.set_windows({
      description(1, 100, 0, b),
      changed(description(2, 100, 0, b), [](json& d) { d["kCGWindowAlpha"] = 0; }),
      changed(description(3, 100, 0, b), [](json& d) { d.erase("kCGWindowAlpha"); }),
      changed(description(4, 100, 0, b), [](json& d) { d["kCGWindowAlpha"] = "opaque"; }),
      changed(description(5, 100, 0, b), [](json& d) { d["kCGWindowAlpha"] = -0.5; }),
      changed(description(6, 100, 0, b), [](json& d) { d["kCGWindowAlpha"] = 0.01; }),
      changed(description(7, 100, 0, b), [](json& d) { d.erase("kCGWindowNumber"); }),
      changed(description(8, 100, 0, b), [](json& d) { d["kCGWindowOwnerPID"] = "100"; }),
      changed(description(9, 100, 0, b), [](json& d) { d.erase("kCGWindowLayer"); }),
      changed(description(10, 100, 0, b), [](json& d) { d.erase("kCGWindowBounds"); }),
      changed(description(11, 100, 0, b), [](json& d) { d["kCGWindowBounds"].erase("Height"); }),
      changed(description(12, 100, 0, b), [](json& d) { d["kCGWindowBounds"] = json::array({10, 20, 300, 200}); }),
      changed(description(13, 100, 0, b), [](json& d) { d["kCGWindowOwnerName"] = 5; }),
      changed(description(14, 100, 0, b), [](json& d) { d.erase("kCGWindowOwnerName"); }),
      changed(description(15, 100, 0, b), [](json& d) { d["kCGWindowNumber"] = -15; }),
      changed(description(16, 100, 0, b), [](json& d) { d["kCGWindowLayer"] = 3000000000u; }),
      description(17, 200, 25, Rect{-5.5, 0, 1, 1}),
      json::array({1, 2, 3}),
  });
  const WindowList expected = {fact(1, 100, 0, b), fact(3, 100, 0, b), fact(4, 100, 0, b), fact(6, 100, 0, b),
                               {13, 100, "", 0, b}, {14, 100, "", 0, b}, fact(17, 200, 25, Rect{-5.5, 0, 1, 1})};
  EXPECT_EQ(list_windows(server), expected);
}

TEST(ListWindows, UnavailableServerGivesNoWindows) {
  platform::SimulatedWindowServer server;
  EXPECT_TRUE(list_windows(server).empty());
  server.set_windows({description(1, 100, 0, Rect{0, 0, 1, 1})});
  EXPECT_EQ(list_windows(server).size(), 1u);
  server.set_unavailable();
  EXPECT_TRUE(list_windows(server).empty());
}

TEST(WindowAt, FindsTheFrontOrdinaryWindowOfAnotherProcess) {
  const WindowList windows = {
      fact(1, 50, 0, Rect{0, 0, 2000, 2000}),    // the overlay itself
      fact(2, 60, 20, Rect{0, 0, 1000, 30}),     // menu bar
      fact(3, 61, -1, Rect{0, 0, 1000, 1000}),   // negative layer
      fact(4, 70, 19, Rect{100, 100, 100, 100}),
      fact(5, 80, 0, Rect{0, 0, 1000, 1000}),
  };
  struct Probe {
    Point p;
    std::optional<std::uint32_t> number;
  };
  const std::vector<Probe> probes = {
      {{10, 10}, 5},        // under the menu bar and a negative layer
      {{100, 100}, 4},      // top-left corner is inside
      {{199.99, 150}, 4},
      {{200, 150}, 5},      // right edge is outside
      {{150, 200}, 5},      // bottom edge is outside
      {{1000, 10}, std::nullopt},
      {{-0.1, 10}, std::nullopt},
  };
  for (const auto& probe : probes) {
    const auto found = window_at(windows, probe.p, 50);
    EXPECT_EQ(found ? std::optional(found->number) : std::nullopt, probe.number) << probe.p.x << "," << probe.p.y;
  }
  EXPECT_EQ(window_at(windows, {10, 10}, 99)->number, 1u);  // not excluded: the first window wins
}

TEST(WindowSignature, RoundsBoundsAndLeavesOutOwnAndHighLayers) {
  const auto sig = [](double x) {
    return window_signature(WindowList{fact(7, 70, 0, Rect{x, 2.5, -2.5, 0.49}), fact(8, 50, 0, Rect{0, 0, 1, 1}),
                                       fact(9, 70, 20, Rect{0, 0, 1, 1}), fact(10, 70, -3, Rect{0, 0, 1, 1})},
                            50);
  };
  EXPECT_EQ(sig(100.0), (WindowSignature{{7, 100, 3, -3, 0}}));
  EXPECT_EQ(sig(100.0), sig(100.4));
  EXPECT_NE(sig(100.0), sig(100.6));
  EXPECT_EQ(sig(100.6)[0].x, 101);
  EXPECT_EQ(window_signature(WindowList{fact(1, 1, 0, Rect{std::nan(""), 1e300, -1e300, 0})}, 0),
            (WindowSignature{{1, 0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0}}));
}

TEST(InputCounters, ReadsEachEventTypeIntoItsField) {
  platform::SimulatedWindowServer server;
  EXPECT_EQ(read_input_counters(server), InputCounters{});
  server.set_input_event_count(InputEventType::LeftMouseDown, 1);
  server.set_input_event_count(InputEventType::RightMouseDown, 2);
  server.set_input_event_count(InputEventType::OtherMouseDown, 3);
  server.set_input_event_count(InputEventType::KeyDown, 4);
  server.set_input_event_count(InputEventType::ScrollWheel, 0xFFFFFFFF);
  server.record_input_event(InputEventType::ScrollWheel);
  server.record_input_event(InputEventType::KeyDown);
  EXPECT_EQ(read_input_counters(server), (InputCounters{1, 2, 3, 5, 0}));
}

TEST(CaptureScreen, GrayIsRec709Luma) {
  const std::vector<std::uint8_t> rgba = {255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 255,
                                          0,   255, 0,   9, 0, 0, 255, 1, 10, 20, 30, 40, 7};
  EXPECT_EQ(rgba_to_gray(rgba), (std::vector<std::uint8_t>{255, 0, 54, 182, 18, 19}));
}

}  // namespace
}  // namespace talvex::overlay
