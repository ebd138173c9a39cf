#include "overlay/startup.h"

#include <gtest/gtest.h>

#include "overlay/displays.h"
#include "platform/pointer_state.h"
#include "platform/screen_source.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;

struct Parts {
  std::shared_ptr<platform::SimulatedScreenSource> screens = std::make_shared<platform::SimulatedScreenSource>();
  std::shared_ptr<platform::SimulatedPointerState> pointer = std::make_shared<platform::SimulatedPointerState>();
  OverlayOperations operations;

  Parts() {
    // The primary display sits right of the secondary one, 100 pixels lower.
    screens->set_monitors({{41, "left", 0, 0, 1920, 1080, false}, {42, "right", 1920, 100, 1440, 900, true}});
    pointer->set_primary_height(900);
  }
  OverlayArms arms() { return overlay_socket_arms(screens, pointer, &operations); }
};

TEST(OverlaySocketArms, StatusReadsTheDisplayFacility) {
  Parts parts;
  parts.pointer->set_position({-100, 50});  // on the left display
  const json reply = overlay_socket_handle_request(parts.arms(), R"({"op":"status"})");
  EXPECT_EQ(reply.dump(),
            R"({"cursor":{"x":-100.0,"y":50.0},"ok":true,"screens":[)"
            R"({"displayId":41,"frame":{"height":1080.0,"width":1920.0,"x":-1920.0,"y":-100.0},"isPrimary":false},)"
            R"({"displayId":42,"frame":{"height":900.0,"width":1440.0,"x":0.0,"y":0.0},"isPrimary":true}]})");

  parts.screens->fail_monitors("no X display");
  EXPECT_EQ(overlay_socket_handle_request(parts.arms(), R"({"op":"status"})").dump(),
            R"({"error":"visual overlay: list displays: no X display","ok":false})");
}

TEST(OverlaySocketArms, DrawingRequestsFollowTheOperationsInPlace) {
  Parts parts;
  const auto arms = parts.arms();
  const std::string draw = R"({"op":"draw","marks":[{"kind":"point","x":10,"y":10}]})";
  EXPECT_EQ(overlay_socket_handle_request(arms, draw)["error"], "this overlay request is not available");
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"drawings"})").dump(), R"({"drawings":[],"ok":true})");

  // Operations put in after the arms were made are used.
  std::vector<json> batches;
  parts.operations.overlay_draw_task = [&batches](const json& batch) {
    batches.push_back(batch);
    return Status{};
  };
  int clears = 0;
  parts.operations.clear_overlay = [&clears] { ++clears; };
  parts.operations.list_drawing_summaries = [] {
    return std::optional<std::vector<DrawingSummary>>(std::vector<DrawingSummary>{{"d1", "point", 2, 5}});
  };
  const json drawn = overlay_socket_handle_request(arms, draw);
  EXPECT_EQ(drawn["ok"], true) << drawn.dump();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["marks"].size(), 1u);
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"clear"})").dump(), R"({"ok":true})");
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"drawings"})").dump(),
            R"({"drawings":[{"createdMs":5,"id":"d1","kind":"point","steps":2}],"ok":true})");
}

}  // namespace
}  // namespace talvex::overlay
