#include "shell/bar_show.h"

#include <chrono>

#include <fmt/format.h>

#include "common/json_write.h"
#include "common/log.h"
#include "common/url.h"
#include "runtime/window_control.h"
#include "shell/activation.h"
#include "shell/bar_placement.h"
#include "shell/bar_state.h"
#include "shell/bar_window.h"
#include "shell/links.h"
#include "shell/notch_layout.h"
#include "shell/notch_monitors.h"
#include "shell/shell_platform.h"

namespace talvex::shell {
namespace {

constexpr const char* kBarShowTarget = "talvex_lib::window";
constexpr const char* kBarPath = "/desktop-bar";
constexpr std::chrono::milliseconds kResyncDelay{800};

using runtime::window_control;
void eye_awake(runtime::App& app, bool on) { shell_links(app).set_eye_awake(on); }
void stamp_show(runtime::App& app) { bar_ui_flags().last_show_ms = now_ms(app); }

Status warm_or_cold(runtime::App& app, const std::string& window) {
  if (bar_ui_flags().loaded_once && bar_url_is_desktop_bar(app, window)) return reveal_warm_bar(app, window);
  return cold_show_bar(app, window);
}

// Sizes the bar for its mode: the first-run modal, else the collapsed bar.
Status size_for_mode(runtime::App& app, const std::string& window) {
  if (bar_ui_flags().first_run_modal) return apply_first_run_modal_size(app, window);
  return apply_bar_size(app, window, false);
}

}  // namespace

std::uint64_t now_unix_millis() { return platform::SystemClock().wall_millis(); }
std::uint64_t now_ms(runtime::App& app) { return shell_platform(app).clock->wall_millis(); }

bool bar_url_is_desktop_bar(runtime::App& app, const std::string& window) {
  auto address = window_control(app).url(window);
  if (!address.ok()) return false;
  auto url = Url::parse(*address);
  return url.ok() && url->path.ends_with(kBarPath);
}

Status emit_bar_show(runtime::App& app, float ratio) {
  json::Writer w;
  w.begin_object().key("originRatio").f32(ratio).end_object();
  return app.events().emit_raw(runtime::Event{"bar:show", w.take(), std::nullopt});
}

Status show_main_bar(runtime::App& app) {
  const auto window = window::bar_window(app);
  if (!window) return fail("Bar window not found");
  TALVEX_TRY(check_bar_window_label(*window));
  log::diag(fmt::format("[window] show_main_bar: webview label={}\n", *window));
  stamp_show(app);
  eye_awake(app, true);
  const auto visible = window_control(app).is_visible(*window);
  if (visible.ok() && *visible) {
    (void)window_control(app).unminimize(*window);
    (void)window_control(app).set_focus(*window);
    (void)emit_bar_show(app, bar_ui_flags().origin_ratio);
    stamp_show(app);
    return {};
  }
  return warm_or_cold(app, *window);
}

Status cold_show_bar(runtime::App& app, const std::string& window) {
  log::diag("[window] cold_show_bar: navigate + reset geometry\n");
  eye_awake(app, true);
  prepare_bar_for_notch_show(app);
  TALVEX_TRY(check_bar_window_label(window));
  if (!bar_url_is_desktop_bar(app, window)) {
    auto address = window_control(app).url(window);
    if (!address.ok()) return fail("Failed to read bar window URL: " + address.error());
    auto url = Url::parse(*address);
    if (!url.ok()) return fail("Failed to read bar window URL: " + url.error());
    url->path = kBarPath;
    url->query.reset();
    url->fragment.reset();
    const std::string target = url->to_string();
    if (auto s = window_control(app).navigate(window, target); !s.ok()) {
      return fail(fmt::format("Failed to navigate bar window to {}: {}", target, s.error()));
    }
  }
  TALVEX_TRY(reset_bar_geometry(app, window));
  (void)window_control(app).unminimize(window);
  TALVEX_TRY(finalize_bar_show(app, window, true));
  auto& flags = bar_ui_flags();
  flags.loaded_once = true;
  stamp_show(app);
  emit_notch_layout(app);
  (void)emit_bar_show(app, flags.origin_ratio);
  return {};
}

Status reveal_warm_bar(runtime::App& app, const std::string& window) {
  log::diag("[window] reveal_warm_bar: skip navigate/reset\n");
  stamp_show(app);
  (void)window_control(app).unminimize(window);
  TALVEX_TRY(finalize_bar_show(app, window, false));
  if (bar_ui_flags().first_run_modal) (void)apply_first_run_modal_size(app, window);
  stamp_show(app);
  (void)emit_bar_show(app, bar_ui_flags().origin_ratio);
  return {};
}

Status finalize_bar_show(runtime::App& app, const std::string& window, bool reapply) {
  auto& flags = bar_ui_flags();
  if (reapply && !flags.moveable && !flags.popover_expanded) (void)size_for_mode(app, window);

  const auto dashboard = app.has_window("dashboard") ? window_control(app).is_visible("dashboard") : Result<bool>(false);
  if (dashboard.ok() && *dashboard) {
    set_activation_regular(app);
  } else {
    set_activation_accessory(app);
  }

  if (auto s = window_control(app).show(window); !s.ok()) return fail("Failed to show bar window: " + s.error());

  if (flags.moveable && restore_custom_bar_position(app, window)) {
    log::diag("[window] finalize_bar_show: restored custom bar position\n");
  } else if (reapply && !flags.popover_expanded) {
    TALVEX_TRY(size_for_mode(app, window));
  } else if (!flags.moveable) {
    (void)position_bar_under_notch(app, window);
  }

  configure_bar_panel(app, window);
  if (auto s = window_control(app).set_focus(window); !s.ok()) return fail("Failed to focus bar window: " + s.error());
  place_bar_for_mode(app, window);
  stamp_show(app);
  return {};
}

Status toggle_main_bar(runtime::App& app) {
  auto& island = *shell_links(app).island;
  if (island.active()) {
    island.toggle();
    return {};
  }
  const auto window = window::bar_window(app);
  if (!window) return fail("Bar window not found");
  TALVEX_TRY(check_bar_window_label(*window));
  const auto visible = window_control(app).is_visible(*window);
  if (!visible.ok()) return fail("Failed to check bar visibility: " + visible.error());
  if (*visible) {
    eye_awake(app, false);
    if (auto s = emit_bar_hide(app, *window); !s.ok()) return fail("Failed to emit bar:hide: " + s.error());
    return {};
  }
  eye_awake(app, true);
  return warm_or_cold(app, *window);
}

void stabilize_bar_after_activation_policy_change(runtime::App& app) {
  const auto window = any_bar_window(app);
  if (!window) {
    log::warn(kBarShowTarget, "stabilize_bar_after_activation_policy_change: no bar window");
    return;
  }
  const auto visible = window_control(app).is_visible(*window);
  if (visible.ok() && *visible) {
    stamp_show(app);
    (void)window_control(app).show(*window);
    place_bar_for_mode(app, *window);
    if (auto s = window_control(app).set_focus(*window); !s.ok()) {
      log::warn(kBarShowTarget, "stabilize_bar_after_activation_policy_change: set_focus failed: {}", s.error());
    }
    stamp_show(app);
    return;
  }
  place_bar_for_mode(app, *window);
}

void schedule_post_load_resync(runtime::App& app) {
  app.tasks().spawn([&app] { post_load_resync(app); });
}

void post_load_resync(runtime::App& app) {
  shell_platform(app).sleeper->sleep(kResyncDelay);
  // Geometry is measured on the main thread only.
  (void)app.run_on_main_thread_sync([&app] {
    const auto window = window::bar_window(app);
    if (!window || !bar_url_is_desktop_bar(app, *window)) return;
    log::diag("[window] post-load resync (800ms): bar notch geometry\n");
    resync_bar_geometry(app, *window);
    place_bar_for_mode(app, *window);
  });
}

void resync_bar_geometry(runtime::App& app, const std::string& window) {
  auto& flags = bar_ui_flags();
  reassert_bar_pin_window_state(app, window);
  if (!flags.popover_expanded && bar_at_default_place(app, window)) {
    emit_notch_layout(app);
  } else {
    prepare_bar_for_notch_show(app);
    if (!flags.popover_expanded && !flags.eye_view_tall && !flags.loaded_once) (void)reset_bar_geometry(app, window);
    emit_notch_layout(app);
    if (flags.notch_style && !flags.moveable) (void)position_bar_under_notch(app, window);
  }
  emit_dock_changed(app, window);
  flags.last_resync_ms = now_ms(app);
}

void reassert_bar_pin_window_state(runtime::App& app, const std::string& window) {
  // Level and collection behaviour hold whether or not the bar is pinned.
  if (auto s = app.run_on_main_thread([&app, window] { configure_bar_panel(app, window); }); !s.ok()) {
    log::warn(kBarShowTarget, "reassert_bar_pin_window_state: run_on_main_thread failed: {}", s.error());
  }
}

void reveal_docked_login_bar_if_hidden(runtime::App& app, const std::string& window) {
  const auto visible = window_control(app).is_visible(window);
  if (!visible.ok() || *visible) return;
  set_activation_accessory(app);
  if (auto s = window_control(app).show(window); !s.ok()) {
    log::warn(kBarShowTarget, "reveal_docked_login_bar_if_hidden: show failed: {}", s.error());
    return;
  }
  configure_bar_panel(app, window);
  (void)window_control(app).set_focus(window);
  stamp_show(app);
  eye_awake(app, true);
}

void hide_window_if_visible(runtime::App& app, const std::string& window) {
  const auto visible = window_control(app).is_visible(window);
  if (visible.ok() && *visible) (void)window_control(app).hide(window);
}

}  // namespace talvex::shell
