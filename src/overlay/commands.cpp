#include "overlay/commands.h"

#include <array>

#include "commands/registry.h"
#include "memory/ambient_capture.h"
#include "overlay/agent_input.h"
#include "overlay/cursor_control.h"
#include "overlay/hold_to_talk.h"
#include "overlay/program.h"
#include "overlay/takeback.h"

namespace talvex::overlay {
namespace {

using platform::SimButton;

json::ReadResult<SimButton> read_button(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kNames{"left", "right", "middle"};
  auto index = json::read_unit_variant(v, kNames);
  if (!index.ok()) return fail_with(std::move(index).error());
  return static_cast<SimButton>(*index);
}

json::ReadResult<bool> read_horizontal(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kNames{"vertical", "horizontal"};
  auto index = json::read_unit_variant(v, kNames);
  if (!index.ok()) return fail_with(std::move(index).error());
  return *index == 1;
}

}  // namespace

Status register_overlay_commands(commands::Registry& registry, OverlayCommandParts parts) {
  namespace arg = commands::arg;
  CursorControl& c = *parts.cursor;
  Takeback& t = *parts.takeback;
  TALVEX_TRY(registry.sync("cursor_backend_name", [&c] { return c.backend_name(); }));
  TALVEX_TRY(registry.sync(
      "cursor_move_to", [&c](std::int32_t x, std::int32_t y) { return c.move_to(x, y); }, arg::i32("x"),
      arg::i32("y")));
  TALVEX_TRY(registry.sync(
      "cursor_move_relative", [&c](std::int32_t dx, std::int32_t dy) { return c.move_relative(dx, dy); },
      arg::i32("dx"), arg::i32("dy")));
  TALVEX_TRY(registry.sync(
      "cursor_click", [&c](std::optional<SimButton> b) { return c.click_once(b.value_or(SimButton::Left)); },
      arg::opt_enumeration<SimButton>("button", read_button)));
  TALVEX_TRY(registry.sync(
      "cursor_drag",
      [&c](std::int32_t fx, std::int32_t fy, std::int32_t tx, std::int32_t ty, std::optional<SimButton> b) {
        return c.drag(fx, fy, tx, ty, b.value_or(SimButton::Left));
      },
      arg::i32("fromX"), arg::i32("fromY"), arg::i32("toX"), arg::i32("toY"),
      arg::opt_enumeration<SimButton>("button", read_button)));
  TALVEX_TRY(registry.sync(
      "cursor_scroll",
      [&c](std::int32_t amount, std::optional<bool> horizontal) { return c.scroll(amount, horizontal.value_or(false)); },
      arg::i32("amount"), arg::opt_enumeration<bool>("axis", read_horizontal)));
  TALVEX_TRY(registry.sync("keyboard_type", [&c](const std::string& text) { return c.type_text(text); },
                           arg::text("text")));
  TALVEX_TRY(registry.sync(
      "keyboard_type_fields", [&c](const std::vector<std::string>& fields) { return c.type_fields(fields); },
      arg::text_list("fields")));
  TALVEX_TRY(registry.sync("keyboard_paste", [&c](const std::string& text) { return c.paste(text); },
                           arg::text("text")));
  TALVEX_TRY(registry.sync("keyboard_key", [&c](const std::string& name) { return c.press_key(name); },
                           arg::text("name")));
  TALVEX_TRY(registry.sync("begin_agent_fill", [] { memory::begin_agent_fill(); }));
  TALVEX_TRY(registry.sync("end_agent_fill", [] { memory::end_agent_fill(); }));
  TALVEX_TRY(registry.sync("cursor_takeback_status", [&t] {
    nlohmann::json out;
    out["state"] = t.state_name();
    return out;
  }));
  TALVEX_TRY(registry.sync("cursor_takeback_resume", [&t] { t.resume(); }));
  TALVEX_TRY(registry.sync("cursor_takeback_stop", [&t] { t.pause("ui"); }));
  TALVEX_TRY(registry.sync(
      "hold_to_talk_set_enabled",
      [hold = parts.hold](bool enabled, runtime::App& app) {
        (hold ? *hold : *overlay_program(app).hold).set_enabled(enabled);
      },
      arg::boolean("enabled"), arg::app()));
  return {};
}

Status register_overlay_commands(commands::Registry& registry) {
  return register_overlay_commands(registry, {&cursor_control(), &takeback()});
}

}  // namespace talvex::overlay
