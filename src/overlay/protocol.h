#pragma once
// Requests of the overlay socket: one JSON object per line, tagged by `op`,
// and the reply object that answers each. The work behind each request is
// reached through `OverlayArms`, so tests and later layers supply it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "overlay/displays.h"
#include "overlay/geometry.h"

namespace talvex::overlay {

enum class MouseButton { Left, Right, Middle };

namespace request {
struct Draw {
  std::vector<nlohmann::json> marks;
};
struct Clear {};
struct Status {};
using Replay = ReplayRequest;
struct Drawings {};
struct Takeback {};
struct Resume {};
struct Cursor {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Click {
  std::optional<std::string> button;
  bool double_click = false;
};
struct Moveclick {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<std::string> button;
  bool double_click = false;
};
struct Type {
  std::string text;
};
struct Key {
  std::string name;
};
struct Scroll {
  std::int32_t amount = 0;
  std::optional<std::string> axis;
};
}  // namespace request

using Request = std::variant<request::Draw, request::Clear, request::Status, request::Replay, request::Drawings,
                             request::Takeback, request::Resume, request::Cursor, request::Click, request::Moveclick,
                             request::Type, request::Key, request::Scroll>;

// The whole line must be one request; the error is the JSON reader's message.
Result<Request, std::string> parse_overlay_request(std::string_view line);

// "right" and "middle" exactly; anything else is the left button.
MouseButton parse_socket_button(const std::optional<std::string>& button);

// The work each request hands on. Every callable may be left empty; an empty
// one answers that the feature is not available.
struct OverlayArms {
  std::function<Result<std::vector<OverlayDisplay>, std::string>()> list_displays;
  // The pointer in bottom-left global points.
  std::function<std::optional<Point>()> pointer_location;
  std::function<std::optional<nlohmann::json>(const nlohmann::json& raw, std::string_view id, const Rect& frame,
                                              std::uint64_t& counter)>
      sanitize_mark;
  std::function<Status(const nlohmann::json& payload)> draw;
  std::function<void()> clear;
  std::function<Result<ReplayOutcome, std::string>(const request::Replay&)> replay_step;
  std::function<std::optional<std::vector<DrawingSummary>>()> list_drawings;  // none: no drawings folder
  std::function<std::string()> takeback_state;
  std::function<void()> takeback_resume;
  std::function<Status(std::int32_t x, std::int32_t y)> cursor_move;
  std::function<Status(MouseButton)> click_once;
  std::function<Status(const std::string&)> type_text;
  std::function<Status(const std::string&)> press_key;
  std::function<Status(std::int32_t amount, bool horizontal)> scroll;
};

// Counter of parsed draw requests; the n-th one's turn id is "tool-n".
std::uint64_t next_socket_draw_seq();

// The display under the pointer, else the primary one, else none.
std::optional<Rect> screen_under_pointer(const OverlayArms& arms);

// Answers one trimmed request line; never fails. Keys are sorted at every level.
nlohmann::json overlay_socket_handle_request(const OverlayArms& arms, std::string_view line);

}  // namespace talvex::overlay
