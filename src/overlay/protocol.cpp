#include "overlay/protocol.h"

#include <array>
#include <atomic>

#include "common/json_reader.h"
#include "overlay/sanitize.h"

namespace talvex::overlay {
namespace {

namespace r = request;
using json::Error;
using json::Value;
using Field = Result<void, Error>;

constexpr std::array<std::string_view, 13> kOps = {"draw",  "clear",     "status", "replay", "drawings",
                                                    "takeback", "resume", "cursor", "click",  "moveclick",
                                                    "type",  "key",       "scroll"};

template <typename T>
Field assign(T& out, json::ReadResult<T> read) {
  if (!read.ok()) return Err(read.error());
  out = std::move(*read);
  return {};
}

// A key that may be null: null and absence both mean none.
template <typename T>
Field read_opt(std::optional<T>& out, const Value& v, json::ReadResult<T> (*reader)(const Value&)) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  TALVEX_TRY_ASSIGN(out, reader(v));
  return {};
}

Field read_opt_string(std::optional<std::string>& out, const Value& v) { return read_opt(out, v, &json::read_string); }

Field read_opt_u64(std::optional<std::uint64_t>& out, const Value& v) { return read_opt(out, v, &json::read_u64); }

// Reads one variant's keys; `required` lists field indexes that must appear.
template <std::size_t N>
json::ReadResult<std::vector<bool>> read_fields(const Value& v, std::string_view name,
                                                const std::array<std::string_view, N>& fields,
                                                std::initializer_list<std::size_t> required,
                                                const json::FieldReader& on_field) {
  const json::RecordShape shape{name, fields, false};
  auto seen = json::read_record(v, shape, on_field);
  if (!seen.ok()) return seen;
  for (std::size_t i : required) {
    if (!(*seen)[i]) return Err(json::missing_field(fields[i], v.end));
  }
  return seen;
}

template <typename T>
json::ReadResult<Request> done(json::ReadResult<std::vector<bool>> seen, T value) {
  if (!seen.ok()) return Err(seen.error());
  return Request{std::move(value)};
}

json::ReadResult<Request> parse_variant(std::size_t op, const Value& v) {
  switch (op) {
    case 0: {
      r::Draw d;
      static constexpr std::array<std::string_view, 1> f{"marks"};
      auto seen = read_fields(v, "struct variant Request::Draw", f, {}, [&](std::size_t, const Value& m) -> Field {
        if (!m.is_array()) return Err(json::invalid_type(m, "a sequence"));
        d.marks.clear();
        for (const auto& item : m.items) d.marks.push_back(item.to_nlohmann());
        return {};
      });
      return done(std::move(seen), std::move(d));
    }
    case 1: return Request{r::Clear{}};
    case 2: return Request{r::Status{}};
    case 3: {
      r::Replay q;
      static constexpr std::array<std::string_view, 3> f{"id", "step", "next"};
      auto seen = read_fields(v, "struct variant Request::Replay", f, {}, [&](std::size_t i, const Value& m) -> Field {
        if (i == 0) return read_opt_string(q.id, m);
        if (i == 1) return read_opt_u64(q.step, m);
        return assign(q.next, json::read_bool(m));
      });
      return done(std::move(seen), std::move(q));
    }
    case 4: return Request{r::Drawings{}};
    case 5: return Request{r::Takeback{}};
    case 6: return Request{r::Resume{}};
    case 7: {
      r::Cursor q;
      static constexpr std::array<std::string_view, 2> f{"x", "y"};
      auto seen = read_fields(v, "struct variant Request::Cursor", f, {0, 1}, [&](std::size_t i, const Value& m) {
        return assign(i == 0 ? q.x : q.y, json::read_i32(m));
      });
      return done(std::move(seen), q);
    }
    case 8: {
      r::Click q;
      static constexpr std::array<std::string_view, 2> f{"button", "double"};
      auto seen = read_fields(v, "struct variant Request::Click", f, {}, [&](std::size_t i, const Value& m) -> Field {
        if (i == 0) return read_opt_string(q.button, m);
        return assign(q.double_click, json::read_bool(m));
      });
      return done(std::move(seen), std::move(q));
    }
    case 9: {
      r::Moveclick q;
      static constexpr std::array<std::string_view, 4> f{"x", "y", "button", "double"};
      auto seen =
          read_fields(v, "struct variant Request::Moveclick", f, {0, 1}, [&](std::size_t i, const Value& m) -> Field {
            if (i == 0) return assign(q.x, json::read_i32(m));
            if (i == 1) return assign(q.y, json::read_i32(m));
            if (i == 2) return read_opt_string(q.button, m);
            return assign(q.double_click, json::read_bool(m));
          });
      return done(std::move(seen), std::move(q));
    }
    case 10: {
      r::Type q;
      static constexpr std::array<std::string_view, 1> f{"text"};
      auto seen = read_fields(v, "struct variant Request::Type", f, {0},
                              [&](std::size_t, const Value& m) { return assign(q.text, json::read_string(m)); });
      return done(std::move(seen), std::move(q));
    }
    case 11: {
      r::Key q;
      static constexpr std::array<std::string_view, 1> f{"name"};
      auto seen = read_fields(v, "struct variant Request::Key", f, {0},
                              [&](std::size_t, const Value& m) { return assign(q.name, json::read_string(m)); });
      return done(std::move(seen), std::move(q));
    }
    default: {
      r::Scroll q;
      static constexpr std::array<std::string_view, 2> f{"amount", "axis"};
      auto seen = read_fields(v, "struct variant Request::Scroll", f, {0}, [&](std::size_t i, const Value& m) -> Field {
        if (i == 0) return assign(q.amount, json::read_i32(m));
        return read_opt_string(q.axis, m);
      });
      return done(std::move(seen), std::move(q));
    }
  }
}

json::ReadResult<Request> read_request(const Value& v) {
  if (!v.is_object()) return Err(json::invalid_type(v, "internally tagged enum Request"));
  const Value* tag = nullptr;
  for (const auto& [key, value] : v.members) {
    if (key != "op") continue;
    if (tag != nullptr) return Err(json::duplicate_field("op", value.end));
    tag = &value;
  }
  if (tag == nullptr) return Err(json::missing_field("op", v.end));
  if (!tag->is_string()) return Err(json::invalid_type(*tag, "variant identifier"));
  for (std::size_t i = 0; i < kOps.size(); ++i) {
    if (tag->text == kOps[i]) return parse_variant(i, v);
  }
  return Err(json::unknown_variant(tag->text, kOps, tag->end));
}

nlohmann::json failure(std::string_view error) { return {{"ok", false}, {"error", error}}; }

nlohmann::json action_reply(const Status& s) {
  if (!s.ok()) return failure(s.error());
  return {{"ok", true}};
}

constexpr std::string_view kUnavailable = "this overlay request is not available";

Status call_action(const auto& fn, const auto&... args) {
  if (!fn) return Err(std::string(kUnavailable));
  return fn(args...);
}

std::atomic<std::uint64_t> g_socket_draw_seq{0};

// The primary display and the pointer in its top-left coordinates.
struct PointerOnScreens {
  std::vector<OverlayDisplay> displays;
  const OverlayDisplay* primary = nullptr;
  std::optional<Point> pointer;
};

Result<PointerOnScreens, std::string> pointer_on_screens(const OverlayArms& arms) {
  if (!arms.list_displays) return Err(std::string("the display list is not available"));
  TALVEX_TRY_ASSIGN(auto list, arms.list_displays());
  PointerOnScreens out;
  out.displays = std::move(list);
  for (const auto& d : out.displays) {
    if (d.is_primary) {
      out.primary = &d;
      break;
    }
  }
  if (out.primary != nullptr && arms.pointer_location) {
    if (auto p = arms.pointer_location()) out.pointer = Point{p->x, out.primary->frame.height - p->y};
  }
  return out;
}

nlohmann::json frame_json(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

nlohmann::json handle(const OverlayArms& arms, const r::Draw& q) {
  const Rect frame = screen_under_pointer(arms).value_or(kFallbackPlacementFrame);
  const std::string turn = "tool-" + std::to_string(next_socket_draw_seq());
  nlohmann::json kept = nlohmann::json::array();
  std::uint64_t counter = 0;
  const std::size_t looked = std::min<std::size_t>(q.marks.size(), 40);
  for (std::size_t k = 0; k < looked && arms.sanitize_mark; ++k) {
    if (auto m = arms.sanitize_mark(q.marks[k], turn + "-" + std::to_string(k), frame, counter)) {
      kept.push_back(std::move(*m));
    }
  }
  const auto dropped = static_cast<std::int64_t>(q.marks.size() - kept.size());
  if (kept.empty()) {
    auto reply = failure("no mark could be drawn (check the type and coordinates)");
    reply["dropped"] = dropped;
    return reply;
  }
  const auto drawn = static_cast<std::int64_t>(kept.size());
  if (!arms.draw) return failure(kUnavailable);
  const auto s = arms.draw(nlohmann::json{{"turnId", turn}, {"marks", std::move(kept)}});
  if (!s.ok()) return failure(s.error());
  return {{"ok", true}, {"drawn", drawn}, {"dropped", dropped}};
}

nlohmann::json handle(const OverlayArms& arms, const r::Clear&) {
  if (arms.clear) arms.clear();
  return {{"ok", true}};
}

nlohmann::json handle(const OverlayArms& arms, const r::Status&) {
  auto seen = pointer_on_screens(arms);
  if (!seen.ok()) return failure(seen.error());
  nlohmann::json screens = nlohmann::json::array();
  for (const auto& d : seen->displays) {
    screens.push_back({{"displayId", d.id}, {"isPrimary", d.is_primary}, {"frame", frame_json(d.frame)}});
  }
  nlohmann::json cursor = nullptr;
  if (seen->pointer) cursor = {{"x", seen->pointer->x}, {"y", seen->pointer->y}};
  return {{"ok", true}, {"screens", std::move(screens)}, {"cursor", std::move(cursor)}};
}

nlohmann::json handle(const OverlayArms& arms, const r::Replay& q) {
  if (!arms.replay_step) return failure(kUnavailable);
  auto out = arms.replay_step(q);
  if (!out.ok()) return failure(out.error());
  if (out->shown_steps == 0) {
    auto reply = failure("nothing could be shown: the windows it pointed into are covered, closed or changed");
    reply["replay"] = std::move(out->object);
    return reply;
  }
  return {{"ok", true}, {"replay", std::move(out->object)}};
}

nlohmann::json handle(const OverlayArms& arms, const r::Drawings&) {
  nlohmann::json list = nlohmann::json::array();
  if (arms.list_drawings) {
    if (auto found = arms.list_drawings()) {
      for (const auto& d : *found) {
        list.push_back({{"id", d.id}, {"kind", d.kind}, {"steps", d.steps}, {"createdMs", d.created_ms}});
      }
    }
  }
  return {{"ok", true}, {"drawings", std::move(list)}};
}

nlohmann::json takeback_reply(const OverlayArms& arms) {
  return {{"ok", true}, {"state", arms.takeback_state ? arms.takeback_state() : std::string("idle")}};
}

nlohmann::json handle(const OverlayArms& arms, const r::Takeback&) { return takeback_reply(arms); }

nlohmann::json handle(const OverlayArms& arms, const r::Resume&) {
  if (arms.takeback_resume) arms.takeback_resume();
  return takeback_reply(arms);
}

nlohmann::json handle(const OverlayArms& arms, const r::Cursor& q) {
  return action_reply(call_action(arms.cursor_move, q.x, q.y));
}

Status click(const OverlayArms& arms, const std::optional<std::string>& button, bool twice) {
  const MouseButton b = parse_socket_button(button);
  auto s = call_action(arms.click_once, b);
  if (s.ok() && twice) s = call_action(arms.click_once, b);
  return s;
}

nlohmann::json handle(const OverlayArms& arms, const r::Click& q) {
  return action_reply(click(arms, q.button, q.double_click));
}

nlohmann::json handle(const OverlayArms& arms, const r::Moveclick& q) {
  auto s = call_action(arms.cursor_move, q.x, q.y);
  if (s.ok()) s = click(arms, q.button, q.double_click);
  return action_reply(s);
}

nlohmann::json handle(const OverlayArms& arms, const r::Type& q) { return action_reply(call_action(arms.type_text, q.text)); }

nlohmann::json handle(const OverlayArms& arms, const r::Key& q) { return action_reply(call_action(arms.press_key, q.name)); }

nlohmann::json handle(const OverlayArms& arms, const r::Scroll& q) {
  return action_reply(call_action(arms.scroll, q.amount, q.axis == "horizontal"));
}

}  // namespace

Result<Request, std::string> parse_overlay_request(std::string_view line) {
  auto value = json::parse(line);
  if (!value.ok()) return Err(value.error().to_string());
  auto request = read_request(*value);
  if (!request.ok()) return Err(request.error().to_string());
  return std::move(*request);
}

MouseButton parse_socket_button(const std::optional<std::string>& button) {
  if (button == "right") return MouseButton::Right;
  if (button == "middle") return MouseButton::Middle;
  return MouseButton::Left;
}

std::uint64_t next_socket_draw_seq() { return g_socket_draw_seq.fetch_add(1) + 1; }

std::optional<Rect> screen_under_pointer(const OverlayArms& arms) {
  auto seen = pointer_on_screens(arms);
  if (!seen.ok() || seen->primary == nullptr) return std::nullopt;
  if (seen->pointer) {
    const Point p = *seen->pointer;
    for (const auto& d : seen->displays) {
      const Rect& f = d.frame;
      if (p.x >= f.x && p.x < f.x + f.width && p.y >= f.y && p.y < f.y + f.height) return f;
    }
  }
  return seen->primary->frame;
}

nlohmann::json overlay_socket_handle_request(const OverlayArms& arms, std::string_view line) {
  auto request = parse_overlay_request(line);
  if (!request.ok()) return failure("bad request: " + request.error());
  return std::visit([&](const auto& q) { return handle(arms, q); }, *request);
}

}  // namespace talvex::overlay
