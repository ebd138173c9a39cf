#include "overlay/commands.h"

#include <array>
#include <exception>

#include "commands/later.h"
#include "commands/registry.h"
#include "memory/ambient_capture.h"
#include "overlay/agent_input.h"
#include "overlay/capture.h"
#include "overlay/cursor_control.h"
#include "overlay/draw.h"
#include "overlay/drawing_store.h"
#include "overlay/geometry.h"
#include "overlay/hold_to_talk.h"
#include "overlay/program.h"
#include "overlay/replay.h"
#include "overlay/takeback.h"
#include "shell/privacy_mode.h"

namespace talvex::overlay {
namespace {

using platform::SimButton;

json::ReadResult<SimButton> read_button(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kNames{"left", "right", "middle"};
  TALVEX_TRY_ASSIGN(auto index, json::read_unit_variant(v, kNames));
  return static_cast<SimButton>(index);
}

json::ReadResult<bool> read_horizontal(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kNames{"vertical", "horizontal"};
  TALVEX_TRY_ASSIGN(auto index, json::read_unit_variant(v, kNames));
  return index == 1;
}

// The program's own parts, or those a test handed in.
OverlayProgram* program_of(runtime::App& app, OverlayProgram* given) { return given ? given : &overlay_program(app); }

Status register_overlay_page_commands(commands::Registry& registry, OverlayProgram* given) {
  namespace arg = commands::arg;
  TALVEX_TRY(commands::register_blocking(
      registry, "visual_overlay_draw",
      [given](const json::Value& batch, runtime::App& app) -> Result<nlohmann::ordered_json, std::string> {
        OverlayProgram* p = program_of(app, given);
        TALVEX_TRY_ASSIGN(auto outcome, overlay_draw_task(draw_parts(*p), batch.to_nlohmann(), recheck_member(batch)));
        return draw_report(outcome);
      },
      arg::json_value("batch"), arg::app()));
  TALVEX_TRY(registry.async(
      "visual_overlay_clear", [given](runtime::App& app) { program_of(app, given)->windows->clear(); }, arg::app()));
  TALVEX_TRY(registry.async(
      "visual_overlay_command",
      [given](const json::Value& command, runtime::App& app) {
        program_of(app, given)->windows->command(command.to_nlohmann());
      },
      arg::json_value("command"), arg::app()));
  TALVEX_TRY(registry.async(
      "visual_overlay_ready",
      [given](const commands::arg::Caller& caller, runtime::App& app) -> Status {
        TALVEX_TRY_ASSIGN(auto label, caller_window(caller.window_label, caller.webview_label));
        program_of(app, given)->windows->ready(label);
        return {};
      },
      arg::caller(), arg::app()));
  TALVEX_TRY(registry.async(
      "visual_overlay_idle",
      [given](std::uint64_t seq, const commands::arg::Caller& caller, runtime::App& app) -> Status {
        TALVEX_TRY_ASSIGN(auto label, caller_window(caller.window_label, caller.webview_label));
        program_of(app, given)->windows->idle(label, seq);
        return {};
      },
      arg::u64("seq"), arg::caller(), arg::app()));
  TALVEX_TRY(registry.async(
      "visual_overlay_set_interactive",
      [given](std::vector<Rect> rects, const commands::arg::Caller& caller, runtime::App& app) -> Status {
        TALVEX_TRY_ASSIGN(auto label, caller_window(caller.window_label, caller.webview_label));
        program_of(app, given)->windows->set_interactive(label, std::move(rects));
        return {};
      },
      arg::record_list<Rect>("rects", "Rect", read_rect), arg::caller(), arg::app()));
  TALVEX_TRY(registry.async(
      "visual_overlay_notify",
      [given](const json::Value& notice, runtime::App& app) {
        return program_of(app, given)->windows->notify(notice.to_nlohmann());
      },
      arg::json_value("notice"), arg::app()));
  TALVEX_TRY(commands::register_blocking(
      registry, "visual_overlay_capture",
      [given](std::optional<std::uint32_t> max_edge, runtime::App& app) -> Result<nlohmann::ordered_json, std::string> {
        OverlayProgram* p = program_of(app, given);
        if (shell::privacy_mode_flag.load()) {
          p->state->lock_ignoring_poison()->last_capture.reset();
          return nlohmann::ordered_json::array();
        }
        const std::uint32_t edge = capture_max_edge(max_edge);
        const CaptureParts parts = capture_parts(*p);
        Result<CaptureResult, std::string> taken = Err(std::string());
        try {
          taken = capture_screens(parts, edge);
        } catch (const std::exception& e) {
          return Err("visual overlay: capture task: " + std::string(e.what()));
        }
        if (!taken.ok()) return Err(taken.error());
        return store_capture(*p->state, std::move(*taken));
      },
      arg::opt_u32("maxEdge"), arg::app()));
  TALVEX_TRY(commands::register_blocking(
      registry, "visual_overlay_drawings",
      [given](runtime::App& app) -> Result<nlohmann::ordered_json, std::string> {
        auto store = program_of(app, given)->store;
        auto out = nlohmann::ordered_json::array();
        if (!store || !store->folder()) return out;
        std::vector<DrawingSummary> found;
        try {
          found = store->summaries();
        } catch (const std::exception& e) {
          return Err("drawings: " + std::string(e.what()));
        }
        for (const auto& d : found) {
          nlohmann::ordered_json item;
          item["id"] = d.id;
          item["kind"] = d.kind;
          item["steps"] = d.steps;
          item["createdMs"] = d.created_ms;
          out.push_back(std::move(item));
        }
        return out;
      },
      arg::app()));
  TALVEX_TRY(commands::register_blocking(
      registry, "visual_overlay_replay",
      [given](runtime::App& app, ReplayRequest request) -> Result<nlohmann::ordered_json, std::string> {
        TALVEX_TRY_ASSIGN(auto done, overlay_replay_step(draw_parts(*program_of(app, given)), request));
        return replay_result_to_ordered_json(done);
      },
      arg::app(), arg::record<ReplayRequest>("request", "ReplayRequest", read_replay_request)));
  TALVEX_TRY(registry.async(
      "visual_overlay_forget_drawings",
      [given](runtime::App& app) {
        OverlayProgram* p = program_of(app, given);
        if (p->store) p->store->forget(*p->state);
      },
      arg::app()));
  return {};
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
  TALVEX_TRY(register_overlay_page_commands(registry, parts.windows));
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
