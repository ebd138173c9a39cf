#include "overlay/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::overlay {
namespace {

using nlohmann::json;

// Arms that record what they were asked.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<json> payloads;
  Status draw_result;
  Status move_result;
  std::string state = "idle";

  OverlayArms arms() {
    OverlayArms a;
    a.list_displays = [] {
      return Result<std::vector<OverlayDisplay>, std::string>(std::vector<OverlayDisplay>{
          {7, {0, 0, 1440, 900}, true}, {9, {1440, -100, 1920, 1080}, false}});
    };
    // On the secondary display, 200 points below its top (bottom-left: y = 900 - 100).
    a.pointer_location = [] { return std::optional<Point>(Point{1500, 800}); };
    a.sanitize_mark = [](const json& raw, std::string_view id, const Rect& frame, std::uint64_t& counter) {
      if (!raw.is_object() || !raw.value("good", false)) return std::optional<json>();
      return std::optional<json>(json{{"id", id}, {"frameX", frame.x}, {"place", counter++}});
    };
    a.draw = [this](const json& payload) {
      payloads.push_back(payload);
      return draw_result;
    };
    a.takeback_state = [this] { return state; };
    a.takeback_resume = [this] { calls.push_back("resume"); };
    a.cursor_move = [this](std::int32_t x, std::int32_t y) {
      calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
      return move_result;
    };
    a.click_once = [this](MouseButton b) {
      calls.push_back(b == MouseButton::Right ? "click right" : b == MouseButton::Middle ? "click middle" : "click left");
      return Status{};
    };
    a.scroll = [this](std::int32_t amount, bool horizontal) {
      calls.push_back("scroll " + std::to_string(amount) + (horizontal ? " h" : " v"));
      return Status{};
    };
    a.type_text = [this](const std::string& t) {
      calls.push_back("type " + t);
      return Status{};
    };
    a.press_key = [this](const std::string& k) {
      calls.push_back("key " + k);
      return Status{};
    };
    return a;
  }
};

TEST(OverlayProtocol, BadRequestsChangeNothing) {
  struct Case {
    const char* line;
    const char* error_part;  // within the message after "bad request: "
  };
  const Case cases[] = {
      {"", "EOF"},
      {"{\"op\":\"cursor\",\"x\":10.5,\"y\":3}", "floating point `10.5`"},
      {"{\"op\":\"cursor\",\"x\":10}", "missing field `y`"},
      {"{\"op\":\"cursor\",\"x\":1,\"x\":2,\"y\":3}", "duplicate field `x`"},
      {"{\"op\":\"cursor\",\"x\":2147483648,\"y\":3}", "i32"},
      {"{\"op\":\"Draw\"}", "unknown variant `Draw`"},
      {"{\"op\":\"status\"} x", "trailing characters"},
      {"{\"op\":\"status\",\"op\":\"status\"}", "duplicate field `op`"},
      {"{\"x\":1}", "missing field `op`"},
      {"[\"status\"]", "invalid type"},
      {"{\"op\":\"type\"}", "missing field `text`"},
      {"{\"op\":\"scroll\",\"amount\":\"3\"}", "invalid type"},
      {"{\"op\":\"replay\",\"step\":-1}", "invalid"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    const json reply = overlay_socket_handle_request(rec.arms(), c.line);
    ASSERT_EQ(reply["ok"], false) << c.line;
    const std::string error = reply["error"];
    EXPECT_EQ(error.rfind("bad request: ", 0), 0u) << c.line;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.line << " -> " << error;
    EXPECT_TRUE(rec.calls.empty()) << c.line;
    EXPECT_TRUE(rec.payloads.empty()) << c.line;
  }
}

TEST(OverlayProtocol, UnknownOpListsTheThirteen) {
  Recorder rec;
  const std::string error = overlay_socket_handle_request(rec.arms(), R"({"op":"Draw"})")["error"];
  for (const char* op : {"draw", "clear", "status", "replay", "drawings", "takeback", "resume", "cursor", "click",
                         "moveclick", "type", "key", "scroll"}) {
    EXPECT_NE(error.find(std::string("`") + op + "`"), std::string::npos) << op;
  }
}

TEST(OverlayProtocol, InputArms) {
  struct Case {
    const char* line;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {R"({"op":"click","button":"Right"})", {"click left"}},
      {R"({"op":"click","button":"right","double":true})", {"click right", "click right"}},
      {R"({"op":"click","button":null})", {"click left"}},
      {R"({"op":"moveclick","x":-5,"y":7,"button":"middle"})", {"move -5,7", "click middle"}},
      {R"({"op":"scroll","amount":3,"axis":"sideways"})", {"scroll 3 v"}},
      {R"({"op":"scroll","amount":-2,"axis":"horizontal"})", {"scroll -2 h"}},
      {R"({"op":"type","text":"aÄ€","extra":1})", {"type aÄ€"}},
      {R"({"op":"key","name":"Return"})", {"key Return"}},
      {R"( {"y":3,"op":"cursor","x":2147483647} )", {"move 2147483647,3"}},
  };
  for (const auto& c : cases) {
    Recorder rec;
    const json reply = overlay_socket_handle_request(rec.arms(), c.line);
    EXPECT_EQ(reply, json({{"ok", true}})) << c.line;
    EXPECT_EQ(rec.calls, c.calls) << c.line;
  }
}

TEST(OverlayProtocol, FailedMoveIsNotFollowedByAClick) {
  Recorder rec;
  rec.move_result = fail("cursor control is paused");
  const json reply = overlay_socket_handle_request(rec.arms(), R"({"op":"moveclick","x":1,"y":2})");
  EXPECT_EQ(reply.dump(), R"({"error":"cursor control is paused","ok":false})");
  EXPECT_EQ(rec.calls, std::vector<std::string>{"move 1,2"});
}

TEST(OverlayProtocol, StatusBytesWithThePointerOnTheSecondary) {
  Recorder rec;
  const json reply = overlay_socket_handle_request(rec.arms(), R"({"op":"status"})");
  EXPECT_EQ(reply.dump(),
            R"({"cursor":{"x":1500.0,"y":100.0},"ok":true,"screens":[)"
            R"({"displayId":7,"frame":{"height":900.0,"width":1440.0,"x":0.0,"y":0.0},"isPrimary":true},)"
            R"({"displayId":9,"frame":{"height":1080.0,"width":1920.0,"x":1440.0,"y":-100.0},"isPrimary":false}]})");
}

TEST(OverlayProtocol, StatusWithoutPrimaryHasNoCursorAndListErrorsAreAnswered) {
  Recorder rec;
  auto arms = rec.arms();
  arms.list_displays = [] {
    return Result<std::vector<OverlayDisplay>, std::string>(std::vector<OverlayDisplay>{{3, {0, 0, 10, 10}, false}});
  };
  EXPECT_TRUE(overlay_socket_handle_request(arms, R"({"op":"status"})")["cursor"].is_null());
  EXPECT_FALSE(screen_under_pointer(arms).has_value());
  arms.list_displays = [] { return Result<std::vector<OverlayDisplay>, std::string>(fail("no displays")); };
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"status"})").dump(), R"({"error":"no displays","ok":false})");
}

TEST(OverlayProtocol, DrawKeepsFortyAndNamesMarksByTurn) {
  Recorder rec;
  json marks = json::array();
  for (int i = 0; i < 45; ++i) marks.push_back({{"good", true}});
  marks[1] = {{"good", false}};
  const auto before = next_socket_draw_seq();
  const json reply = overlay_socket_handle_request(
      rec.arms(), json{{"op", "draw"}, {"turnId", "mine"}, {"marks", marks}}.dump());
  EXPECT_EQ(reply, json({{"ok", true}, {"drawn", 39}, {"dropped", 6}}));
  ASSERT_EQ(rec.payloads.size(), 1u);
  const std::string turn = "tool-" + std::to_string(before + 1);
  EXPECT_EQ(rec.payloads[0]["turnId"], turn);
  const auto& kept = rec.payloads[0]["marks"];
  ASSERT_EQ(kept.size(), 39u);
  EXPECT_EQ(kept[1]["id"], turn + "-2");
  EXPECT_EQ(kept[1]["place"], 1);             // one counter for the request
  EXPECT_EQ(kept[0]["frameX"], 1440.0);       // the display under the pointer
}

TEST(OverlayProtocol, DrawFailures) {
  Recorder rec;
  EXPECT_EQ(overlay_socket_handle_request(rec.arms(), R"({"op":"draw"})").dump(),
            R"j({"dropped":0,"error":"no mark could be drawn (check the type and coordinates)","ok":false})j");
  const auto seq = next_socket_draw_seq();
  overlay_socket_handle_request(rec.arms(), R"({"op":"draw","marks":{}})");  // bad: no counter move
  EXPECT_EQ(next_socket_draw_seq(), seq + 1);
  rec.draw_result = fail("overlay window failed");
  EXPECT_EQ(overlay_socket_handle_request(rec.arms(), R"({"op":"draw","marks":[{"good":true}]})").dump(),
            R"({"error":"overlay window failed","ok":false})");
}

TEST(OverlayProtocol, TakebackReplayDrawingsClear) {
  Recorder rec;
  auto arms = rec.arms();
  rec.state = "driving";
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"resume"})").dump(), R"({"ok":true,"state":"driving"})");
  EXPECT_EQ(rec.calls, std::vector<std::string>{"resume"});
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"drawings"})").dump(), R"({"drawings":[],"ok":true})");
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"clear"})").dump(), R"({"ok":true})");
  arms.replay_step = [](const request::Replay& q) {
    EXPECT_EQ(q.id, std::optional<std::string>("d1"));
    EXPECT_EQ(q.step, std::optional<std::uint64_t>(2));
    EXPECT_TRUE(q.next);
    return Result<ReplayOutcome, std::string>(ReplayOutcome{json{{"shownSteps", json::array()}, {"id", "d1"}}, 0});
  };
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"replay","id":"d1","step":2,"next":true})").dump(),
            R"({"error":"nothing could be shown: the windows it pointed into are covered, closed or changed",)"
            R"("ok":false,"replay":{"id":"d1","shownSteps":[]}})");
  arms.list_drawings = [] {
    return std::optional<std::vector<DrawingSummary>>(std::vector<DrawingSummary>{{"a", "walkthrough", 3, 17}});
  };
  EXPECT_EQ(overlay_socket_handle_request(arms, R"({"op":"drawings"})").dump(),
            R"({"drawings":[{"createdMs":17,"id":"a","kind":"walkthrough","steps":3}],"ok":true})");
}

}  // namespace
}  // namespace talvex::overlay
