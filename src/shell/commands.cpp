#include "shell/commands.h"

#include <fmt/format.h>

#include "common/log.h"
#include "runtime/app.h"
#include "runtime/window_control.h"
#include "shell/activation.h"
#include "shell/app_windows.h"
#include "shell/auth_loopback.h"
#include "shell/bar_placement.h"
#include "shell/bar_show.h"
#include "shell/bar_state.h"
#include "shell/bar_window.h"
#include "shell/dropped_files.h"
#include "shell/links.h"
#include "shell/notch_layout.h"
#include "shell/notch_monitors.h"
#include "shell/stealth.h"
#include "shell/tray.h"
#include "shell/tray_state.h"

namespace talvex::shell {
namespace {

constexpr const char* kCommandsTarget = "talvex_lib::window";
constexpr std::uint64_t kResyncGuardMs = 600;

using runtime::window_control;

Result<std::string> checked_bar(runtime::App& app, const char* missing = "Bar window not found") {
  const auto bar = window::bar_window(app);
  if (!bar) return fail(missing);
  TALVEX_TRY(check_bar_window_label(*bar));
  return *bar;
}

Status hide_main_bar(runtime::App& app) {
  if (read_managed_state_flag(app)) return {};
  auto bar = checked_bar(app);
  if (!bar.ok()) return fail(bar.error());
  const auto visible = window_control(app).is_visible(*bar);
  if (visible.ok() && *visible) {
    if (auto s = window_control(app).hide(*bar); !s.ok()) return fail("Failed to hide bar window: " + s.error());
  }
  shell_links(app).set_eye_awake(false);
  return {};
}

void set_bar_popover_expanded(runtime::App& app, bool expanded) {
  bar_ui_flags().popover_expanded = expanded;
  if (expanded) bar_ui_flags().last_show_ms = now_ms(app);
}

void set_bar_eye_view_tall(runtime::App& app, bool tall) {
  auto& flags = bar_ui_flags();
  const bool was_tall = flags.eye_view_tall.exchange(tall);
  const auto bar = window::bar_window(app);
  if (!bar) return;
  if (flags.moveable || !flags.notch_style || flags.popover_expanded) return;
  if (was_tall && !tall) {
    (void)apply_bar_size(app, *bar, false);
  } else {
    (void)position_bar_under_notch(app, *bar);
  }
  emit_notch_layout(app);
  emit_dock_changed(app, *bar);
}

void set_bar_moveable(bool moveable) {
  bar_ui_flags().moveable = moveable;
  if (!moveable) store_moved_bar_position({});
}

Status set_bar_notch_style(runtime::App& app, bool notch_style) {
  auto& flags = bar_ui_flags();
  flags.notch_style = notch_style;
  const auto bar = window::bar_window(app);
  if (!bar) return {};
  reassert_bar_pin_window_state(app, *bar);
  const bool tall_or_open = flags.popover_expanded || flags.eye_view_tall;
  if (notch_style && !flags.moveable) {
    if (tall_or_open) {
      (void)position_bar_under_notch(app, *bar);
    } else {
      (void)apply_bar_size(app, *bar, false);
    }
    emit_notch_layout(app);
  } else {
    if (!tall_or_open) TALVEX_TRY(apply_bar_size(app, *bar, false));
    if (!notch_style) reveal_docked_login_bar_if_hidden(app, *bar);
  }
  emit_dock_changed(app, *bar);
  return {};
}

Status sync_bar_notch_show(runtime::App& app, bool force) {
  const std::uint64_t last = bar_ui_flags().last_resync_ms;
  if (!force && last != 0) {
    const std::uint64_t now = now_ms(app);
    if ((now < last ? 0 : now - last) < kResyncGuardMs) return {};
  }
  TALVEX_TRY_ASSIGN(auto bar, checked_bar(app));
  resync_bar_geometry(app, bar);
  return {};
}

// The first-run overlay and modal: store the flag, size the bar, show it.
Status first_run(runtime::App& app, bool active, bool overlay) {
  auto& flags = bar_ui_flags();
  (overlay ? flags.first_run_overlay : flags.first_run_modal) = active;
  const auto bar = window::bar_window(app);
  if (!bar) return {};
  if (!active) {
    if (shell_links(app).island->active()) hide_window_if_visible(app, *bar);
    return {};
  }
  TALVEX_TRY(overlay ? fit_bar_to_primary_monitor(app, *bar) : apply_first_run_modal_size(app, *bar));
  if (overlay) set_activation_accessory(app);
  const auto visible = window_control(app).is_visible(*bar);
  if (!visible.ok() || !*visible) {
    if (auto s = window_control(app).show(*bar); !s.ok()) {
      return fail(fmt::format("{}: show failed: {}", overlay ? "first-run overlay" : "first-run modal", s.error()));
    }
  }
  (void)read_managed_state_flag(app);
  configure_bar_panel(app, *bar);
  (void)window_control(app).set_focus(*bar);
  flags.last_show_ms = now_ms(app);
  if (overlay) shell_links(app).set_eye_awake(true);
  return {};
}

Status set_bar_window_position(runtime::App& app, std::int32_t x, std::int32_t y) {
  auto bar = checked_bar(app);
  if (!bar.ok()) return fail(bar.error());
  store_moved_bar_position({true, x, y});
  if (auto s = window_control(app).set_physical_position(*bar, {x, y}); !s.ok()) {
    return fail("Failed to set bar window position: " + s.error());
  }
  emit_dock_changed(app, *bar);
  return {};
}

Status apply_bar_geometry(runtime::App& app, const std::string& window, bool allow_overlay) {
  auto& flags = bar_ui_flags();
  if (allow_overlay && flags.first_run_overlay) {
    if (flags.popover_expanded || bar_covers_monitor(app, window)) return {};
    return fit_bar_to_primary_monitor(app, window);
  }
  return position_bar_under_notch(app, window);
}

Status position_main_window_top_center(runtime::App& app, std::optional<bool> overlay) {
  const auto window = any_bar_window(app);
  if (!window) return fail("No window found");
  auto& flags = bar_ui_flags();
  if (flags.moveable && restore_custom_bar_position(app, *window)) {
    emit_dock_changed(app, *window);
    return {};
  }
  if (!flags.moveable && flags.notch_style) {
    (void)position_bar_on_main_thread(app, *window);
    emit_notch_layout(app);
    emit_dock_changed(app, *window);
    return {};
  }
  TALVEX_TRY(apply_bar_geometry(app, *window, overlay.value_or(true)));
  emit_dock_changed(app, *window);
  return {};
}

Status move_window(runtime::App& app, const std::string& direction, std::int32_t step) {
  TALVEX_TRY_ASSIGN(auto bar, checked_bar(app, "Main window not found"));
  if (!bar_ui_flags().moveable) {
    TALVEX_TRY(apply_bar_geometry(app, bar, true));
    emit_dock_changed(app, bar);
    return {};
  }
  auto position = window_control(app).outer_position(bar);
  if (!position.ok()) return fail("Failed to get window position: " + position.error());
  std::int64_t x = position->x;
  std::int64_t y = position->y;
  if (direction == "right") {
    x += step;
  } else if (direction == "left") {
    x -= step;
  } else if (direction == "down") {
    y += step;
  } else if (direction == "up") {
    y -= step;
  } else {
    return fail("Invalid direction: " + direction);
  }
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  if (auto s = window_control(app).set_physical_position(bar, {clamp32(x), clamp32(y)}); !s.ok()) {
    return fail("Failed to set window position: " + s.error());
  }
  emit_dock_changed(app, bar);
  (void)place_stage_beside_bar(app);
  return {};
}

void set_hide_dock_icon(runtime::App& app, bool hide) {
  if (auto tray = app.try_state<TrayState>()) {
    if (auto flags = tray->flags.lock()) (*flags)->dock_hidden = hide;
  }
  // The tray's check mark says what Settings says.
  if (auto marked = set_tray_check(app, &TrayState::Flags::hide_dock, hide); marked && !marked->ok()) {
    log::warn(kCommandsTarget, "settings: set hide_dock menu checked({}) failed: {}", hide, marked->error());
  }
  set_dock_visibility(app, !hide);
  log::info(kCommandsTarget, "settings: hide_dock_icon -> {}", hide);
  tell_dock_hidden(app, hide, "settings");
}

}  // namespace

Status register_shell_commands(commands::Registry& registry) {
  namespace arg = commands::arg;
  using runtime::App;
  TALVEX_TRY(registry.sync(
      "get_notch_layout", [](App& app) { return to_json(notch_layout_or_default(app)); }, arg::app()));
  TALVEX_TRY(registry.sync("show_main_bar", [](App& app) { return show_bar_or_expand_island(app); }, arg::app()));
  TALVEX_TRY(registry.sync("hide_main_bar", [](App& app) { return hide_main_bar(app); }, arg::app()));
  TALVEX_TRY(registry.sync("toggle_main_bar", [](App& app) { return toggle_main_bar(app); }, arg::app()));
  TALVEX_TRY(registry.sync(
      "set_bar_popover_expanded", [](App& app, bool expanded) { set_bar_popover_expanded(app, expanded); },
      arg::app(), arg::boolean("expanded")));
  TALVEX_TRY(registry.sync(
      "set_bar_eye_view_tall", [](App& app, bool tall) { set_bar_eye_view_tall(app, tall); }, arg::app(),
      arg::boolean("tall")));
  TALVEX_TRY(registry.sync(
      "set_bar_moveable", [](bool moveable) { set_bar_moveable(moveable); }, arg::boolean("moveable")));
  TALVEX_TRY(registry.sync(
      "set_bar_notch_style", [](App& app, bool notch_style) { return set_bar_notch_style(app, notch_style); },
      arg::app(), arg::boolean("notchStyle")));
  TALVEX_TRY(registry.sync(
      "sync_bar_notch_show",
      [](App& app, std::optional<bool> force) { return sync_bar_notch_show(app, force.value_or(false)); }, arg::app(),
      arg::opt_boolean("force")));
  TALVEX_TRY(registry.sync(
      "set_bar_first_run_overlay", [](App& app, bool active) { return first_run(app, active, true); }, arg::app(),
      arg::boolean("active")));
  TALVEX_TRY(registry.sync(
      "set_bar_first_run_modal", [](App& app, bool active) { return first_run(app, active, false); }, arg::app(),
      arg::boolean("active")));
  TALVEX_TRY(registry.sync(
      "set_bar_window_position",
      [](App& app, std::int32_t x, std::int32_t y) { return set_bar_window_position(app, x, y); }, arg::app(),
      arg::i32("x"), arg::i32("y")));
  TALVEX_TRY(registry.sync(
      "position_main_window_top_center",
      [](App& app, std::optional<bool> overlay) { return position_main_window_top_center(app, overlay); }, arg::app(),
      arg::opt_boolean("overlay")));
  TALVEX_TRY(registry.sync(
      "move_window",
      [](App& app, const std::string& direction, std::int32_t step) { return move_window(app, direction, step); },
      arg::app(), arg::text("direction"), arg::i32("step")));
  TALVEX_TRY(registry.sync(
      "set_bar_always_on_top", [](App& app, bool enabled) { return set_bar_pinned(app, enabled, "settings"); },
      arg::app(), arg::boolean("enabled")));
  TALVEX_TRY(registry.sync(
      "set_hide_dock_icon", [](App& app, bool hide) { set_hide_dock_icon(app, hide); }, arg::app(),
      arg::boolean("hide")));
  TALVEX_TRY(registry.sync(
      "open_dashboard", [](App& app, std::optional<std::string> path) { return open_dashboard_at(app, path); },
      arg::app(), arg::opt_text("path")));
  TALVEX_TRY(registry.sync(
      "open_connect_window", [](App& app, const std::string& path) { return open_connect_window(app, path); },
      arg::app(), arg::text("path")));
  TALVEX_TRY(registry.sync(
      "toggle_dashboard", [](App& app, std::optional<std::string> path) { return toggle_dashboard(app, path); },
      arg::app(), arg::opt_text("path")));
  TALVEX_TRY(registry.sync(
      "set_privacy_mode", [](App& app, bool on) { set_privacy_mode(app, on); }, arg::app(), arg::boolean("on")));
  TALVEX_TRY(registry.sync("get_privacy_mode", [] { return get_privacy_mode(); }));
  TALVEX_TRY(registry.sync(
      "set_content_protection_stealth", [](App& app, bool enabled) { set_content_protection_stealth(app, enabled); },
      arg::app(), arg::boolean("enabled")));
  TALVEX_TRY(registry.sync("get_content_protection_stealth", [] { return stealth_setting(); }));
  TALVEX_TRY(registry.sync(
      "start_auth_loopback", [](App& app, const std::string& state) { return start_auth_loopback(app, state); },
      arg::app(), arg::text("state")));
  TALVEX_TRY(registry.sync(
      "inspect_dropped_path",
      [](App& app, const std::string& path) { return inspect_dropped_path(drop_context(app), path); }, arg::app(),
      arg::text("path")));
  TALVEX_TRY(registry.sync(
      "read_dropped_file", [](App& app, const std::string& path) { return read_dropped_file(drop_context(app), path); },
      arg::app(), arg::text("path")));
  TALVEX_TRY(registry.sync(
      "resolve_dropped_file",
      [](App& app, const std::string& path) { return resolve_dropped_file(drop_context(app), path); }, arg::app(),
      arg::text("path")));
  return {};
}

}  // namespace talvex::shell
