#include "shell/bar_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/log.h"
#include "common/numeric.h"
#include "runtime/window_control.h"
#include "shell/bar_state.h"
#include "shell/bar_window.h"
#include "shell/links.h"
#include "shell/notch_layout.h"
#include "shell/shell_platform.h"

namespace talvex::shell {
namespace {

constexpr const char* kBarPlacementTarget = "talvex_lib::macos_bar_window";
constexpr std::uint64_t kPanelStyle = platform::style_mask::kNonactivatingPanel | platform::style_mask::kFullSizeContentView;
constexpr std::uint64_t kPanelBehavior =
    platform::collection_behavior::kCanJoinAllSpaces | platform::collection_behavior::kStationary |
    platform::collection_behavior::kIgnoresCycle | platform::collection_behavior::kFullScreenAuxiliary;
constexpr std::int64_t kDefaultPlaceTolerance = 24;
constexpr double kCoverRatio = 0.88;
constexpr double kIslandGap = 8;  // points between the island and a window below it

using runtime::window_control;

// The native notch placement: centred on the main screen, the top edge 8
// device pixels above the screen's top.
Status place_natively(runtime::App& app, const std::string& window) {
  auto native = shell_platform(app).native_window(app, window);
  if (!native) return fail("macos_bar_window: ns_window unavailable");
  if (!app.on_main_thread()) return fail("macos_bar_window: not on main thread");
  auto screen = shell_platform(app).screens->main_screen();
  if (!screen.ok() || !*screen) return fail("macos_bar_window: no main screen");
  auto frame = native->frame();
  if (!frame.ok()) return fail("macos_bar_window: " + frame.error());
  const platform::Rect& s = (*screen)->frame;
  const double lift = 8 / std::max((*screen)->backing_scale, 1.0);
  return native->set_frame_origin(s.x + (s.width - frame->width) * 0.5, s.y + s.height - frame->height + lift);
}

std::int64_t half(std::int64_t v) { return v / 2; }

// The main screen's work area (without panels and docks) in points, from
// the screen's top left.
std::optional<platform::Rect> work_area(runtime::App& app) {
  auto screen = shell_platform(app).screens->main_screen();
  if (!screen.ok() || !*screen) return std::nullopt;
  const platform::Rect& f = (*screen)->frame;
  const platform::Rect& v = (*screen)->visible_frame;
  if (!(v.width > 0) || !(v.height > 0)) return std::nullopt;
  return platform::Rect{v.x - f.x, (f.y + f.height) - (v.y + v.height), v.width, v.height};
}

}  // namespace

void configure_bar_panel(runtime::App& app, const std::string& window) {
  auto native = shell_platform(app).native_window(app, window);
  if (!native) {
    log::warn(kBarPlacementTarget, "macos_bar_window: ns_window unavailable (is the bar window shown?)");
    return;
  }
  (void)native->set_style_mask(native->style_mask().value_or(0) | kPanelStyle);
  (void)native->set_titlebar_appears_transparent(true);
  (void)native->set_has_shadow(false);
  (void)native->set_level(platform::kPopUpMenuWindowLevel);
  (void)native->set_opaque(false);
  (void)native->set_collection_behavior(native->collection_behavior().value_or(0) | kPanelBehavior);
}

double bar_expected_height_logical(runtime::App& app) {
  if (!bar_ui_flags().notch_style) return 54;
  const auto layout = compute_notch_layout(app);
  if (!layout) return 64;
  return layout->bar_collapsed_height_logical + 10;
}

double bar_width_logical(runtime::App& app) {
  auto monitor = window_control(app).primary_monitor();
  if (!monitor.ok() || !*monitor || (*monitor)->size.width == 0) return kBarWidth;
  const auto& m = **monitor;
  const double room = m.size.width / std::max(m.scale_factor, 1.0) - 2 * kIslandGap;
  return std::clamp(room, 1.0, kBarWidth);
}

std::int32_t bar_top_offset_px(runtime::App& app) {
  if (bar_ui_flags().notch_style) return 0;
  const auto layout = compute_notch_layout(app);
  if (!layout) return 62;
  const std::int64_t top = layout->has_notch ? layout->safe_top_px : std::max(layout->menu_bar_height_px, 54);
  return static_cast<std::int32_t>(std::min<std::int64_t>(top + 8, INT32_MAX));
}

Status position_bar_on_main_thread(runtime::App& app, const std::string& window) {
  if (app.on_main_thread()) return place_natively(app, window);
  auto channel = std::make_shared<std::promise<Status>>();
  auto answer = channel->get_future();
  auto posted = app.run_on_main_thread([channel, &app, window] { channel->set_value(place_natively(app, window)); });
  if (!posted.ok()) return fail(fmt::format("macos_bar_window: run_on_main_thread failed: {}", posted.error()));
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return fail(fmt::format("macos_bar_window: position channel failed: {}", e.code().message()));
  }
}

Status position_bar_under_notch(runtime::App& app, const std::string& window) {
  if (bar_ui_flags().notch_style) return position_bar_on_main_thread(app, window);
  const std::int32_t off = bar_top_offset_px(app);
  auto monitor = window_control(app).primary_monitor();
  if (!monitor.ok()) return fail("Failed to position bar window: " + monitor.error());
  if (!*monitor) return {};
  auto size = window_control(app).outer_size(window);
  if (!size.ok()) return fail("Failed to position bar window: " + size.error());
  const auto& m = **monitor;
  const std::int64_t x = m.position.x + half(static_cast<std::int64_t>(m.size.width) - size->width);
  const std::int64_t y = static_cast<std::int64_t>(m.position.y) + off;
  auto moved = window_control(app).set_physical_position(
      window, {numeric::saturate_i32(static_cast<double>(x)), numeric::saturate_i32(static_cast<double>(y))});
  if (!moved.ok()) return fail("Failed to position bar window: " + moved.error());
  return {};
}

Status apply_bar_size(runtime::App& app, const std::string& window, bool force) {
  auto& flags = bar_ui_flags();
  if (flags.first_run_overlay || flags.first_run_modal) return {};
  if (flags.eye_view_tall) {
    TALVEX_TRY(position_bar_under_notch(app, window));
    if (flags.notch_style) emit_notch_layout(app);
    return {};
  }
  if (!force && bar_at_default_place(app, window)) return {};
  (void)window_control(app).unmaximize(window);
  if (auto s = window_control(app).set_size(window, {bar_width_logical(app), bar_expected_height_logical(app)}); !s.ok()) {
    return fail("Failed to resize bar window: " + s.error());
  }
  return position_bar_under_notch(app, window);
}

Status reset_bar_geometry(runtime::App& app, const std::string& window) { return apply_bar_size(app, window, false); }

Status apply_first_run_modal_size(runtime::App& app, const std::string& window) {
  (void)window_control(app).unmaximize(window);
  auto monitor = window_control(app).primary_monitor();
  const bool known = monitor.ok() && *monitor && (*monitor)->size.height > 0;
  const auto area = known ? work_area(app) : std::nullopt;
  if (!area) {
    if (auto s = window_control(app).set_size(window, {kFirstRunModalWidth, kFirstRunModalHeight}); !s.ok()) {
      return fail("first-run modal: set_size failed: " + s.error());
    }
    return position_bar_under_notch(app, window);
  }
  // The island stays in sight on the first run: the modal hangs below it.
  // Either way it stays inside the work area, in points, at any scale.
  const double below = shell_links(app).island->shown_height();
  const double top = below > 0 ? std::max(area->y, below + kIslandGap) : area->y;
  const double room_w = area->width - 2 * kIslandGap, room_h = area->y + area->height - top - kIslandGap;
  const double width = std::min(kFirstRunModalWidth, std::max(room_w, 1.0));
  const double height = std::min(kFirstRunModalHeight, std::max(room_h, 1.0));
  if (auto s = window_control(app).set_size(window, {width, height}); !s.ok()) {
    return fail("first-run modal: set_size failed: " + s.error());
  }
  const auto& m = **monitor;
  const double scale = std::max(m.scale_factor, 1.0);
  const double x = area->x + (area->width - width) / 2;
  return window_control(app).set_physical_position(
      window, {numeric::saturate_i32(m.position.x + std::round(x * scale)), numeric::saturate_i32(m.position.y + std::ceil(top * scale))});
}

bool bar_covers_monitor(runtime::App& app, const std::string& window) {
  auto monitor = window_control(app).primary_monitor();
  if (!monitor.ok() || !*monitor) return false;
  auto size = window_control(app).outer_size(window);
  if (!size.ok()) return false;
  const auto& m = **monitor;
  if (m.size.width == 0 || m.size.height == 0) return false;
  return static_cast<double>(size->width) / m.size.width > kCoverRatio &&
         static_cast<double>(size->height) / m.size.height > kCoverRatio;
}

Status fit_bar_to_primary_monitor(runtime::App& app, const std::string& window) {
  if (bar_covers_monitor(app, window)) return {};
  auto monitor = window_control(app).primary_monitor();
  if (!monitor.ok()) return fail("overlay: primary_monitor failed: " + monitor.error());
  if (!*monitor) return fail("overlay: no primary monitor");
  const auto& m = **monitor;
  const double s = std::max(m.scale_factor, 1.0);
  const double w = (m.size.width + 8.0) / s;
  const double h = (m.size.height + 8.0) / s;
  const double x = (m.position.x - 4.0) / s;
  const double y = (m.position.y - 8.0) / s;
  if (auto r = window_control(app).set_size(window, {w, h}); !r.ok()) return fail("overlay: set_size failed: " + r.error());
  if (auto r = window_control(app).set_position(window, {x, y}); !r.ok()) {
    return fail("overlay: set_position failed: " + r.error());
  }
  const auto layout = compute_notch_layout(app);
  log::diag(fmt::format("[overlay] logical frame {}x{} at ({}, {}) scale {} menuBarHeightPx {}\n", w, h, x, y, s,
                        layout ? layout->menu_bar_height_px : 28));
  configure_bar_panel(app, window);
  return {};
}

bool bar_at_default_place(runtime::App& app, const std::string& window) {
  auto monitor = window_control(app).primary_monitor();
  if (!monitor.ok() || !*monitor) return false;
  auto position = window_control(app).outer_position(window);
  if (!position.ok()) return false;
  auto size = window_control(app).outer_size(window);
  if (!size.ok()) return false;
  auto scale = window_control(app).scale_factor(window);
  if (!scale.ok()) return false;
  const auto& m = **monitor;
  const std::int64_t w = numeric::round_to_i64(*scale * bar_width_logical(app));
  const std::int64_t h = numeric::round_to_i64(*scale * bar_expected_height_logical(app));
  const std::int64_t off = bar_top_offset_px(app);
  const auto near = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= kDefaultPlaceTolerance; };
  return near(size->width, w) && near(size->height, h) &&
         near(position->x, m.position.x + half(static_cast<std::int64_t>(m.size.width) - w)) &&
         near(position->y, m.position.y + off);
}

void place_bar_for_mode(runtime::App& app, const std::string& window) {
  auto& flags = bar_ui_flags();
  if (flags.moveable) return;
  if (flags.first_run_overlay) {
    if (!bar_covers_monitor(app, window)) (void)fit_bar_to_primary_monitor(app, window);
    return;
  }
  if (flags.first_run_modal) {
    (void)apply_first_run_modal_size(app, window);
    return;
  }
  if (flags.popover_expanded || flags.eye_view_tall) {
    if (flags.notch_style) {
      (void)position_bar_under_notch(app, window);
      emit_notch_layout(app);
    }
    return;
  }
  if (flags.notch_style) {
    (void)apply_bar_size(app, window, true);
    return;
  }
  if (const auto layout = compute_notch_layout(app); layout && layout->has_notch) (void)apply_bar_size(app, window, true);
}

void prepare_bar_for_notch_show(runtime::App& app) {
  auto& flags = bar_ui_flags();
  if (!flags.notch_style) {
    const auto layout = compute_notch_layout(app);
    if (!layout || !layout->has_notch) return;
  }
  flags.origin_ratio = 0.5f;
  const auto window = window::bar_window(app);
  if (!window) return;
  if (!flags.popover_expanded && !flags.eye_view_tall) {
    (void)apply_bar_size(app, *window, false);
  } else if (flags.notch_style && !flags.moveable) {
    (void)position_bar_under_notch(app, *window);
  }
  emit_notch_layout(app);
  emit_dock_changed(app, *window);
}

bool restore_custom_bar_position(runtime::App& app, const std::string& window) {
  if (!bar_ui_flags().moveable) return false;
  const MovedBarPosition saved = read_moved_bar_position();
  if (!saved.has_position) return false;
  return window_control(app).set_physical_position(window, {saved.x, saved.y}).ok();
}

void record_bar_moved_position(const std::string&) {
  // The bar always counts as docked, so a moved bar keeps no position of
  // its own: a position stored by a command lasts until the next move.
  store_moved_bar_position(MovedBarPosition{});
}

bool bar_is_docked(const std::string&) { return true; }

void emit_dock_changed(runtime::App& app, const std::string& window) {
  (void)app.events().emit("bar:dock-changed", nlohmann::json(bar_is_docked(window)));
}

void on_bar_window_event(runtime::App& app, const std::string& window, const runtime::WindowEvent& event) {
  if (event.kind != "moved") return;
  if (bar_ui_flags().moveable) record_bar_moved_position(window);
  emit_dock_changed(app, window);
}

}  // namespace talvex::shell
