#include "shell/notch_monitors.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "common/json_write.h"
#include "common/log.h"
#include "common/poison_lock.h"
#include "runtime/window_control.h"
#include "shell/bar_placement.h"
#include "shell/bar_show.h"
#include "shell/links.h"
#include "shell/notch_layout.h"
#include "shell/privacy_mode.h"
#include "shell/shell_platform.h"

namespace talvex::shell {
namespace {

constexpr const char* kNotchMonitorsTarget = "talvex_lib::macos_notch_hover";
constexpr const char* kScrollTarget = "talvex_lib::macos_notch_scroll";
constexpr const char* kClickTarget = "talvex_lib::macos_notch_click";
constexpr std::chrono::milliseconds kHoverShowSpacing{280};
constexpr std::chrono::milliseconds kCursorSpacing{33};
constexpr std::chrono::milliseconds kScrollSpacing{350};
constexpr std::chrono::milliseconds kClickSpacing{400};
constexpr double kScrollThreshold = 10;

using Stamp = std::optional<platform::UptimeInstant>;

// The monitors' process-wide state, one lock each.
struct NotchState {
  PoisonLock<bool> inside;
  PoisonLock<Stamp> hover_show;
  PoisonLock<Stamp> cursor;
  PoisonLock<Stamp> scroll;
  PoisonLock<Stamp> click;
  PoisonLock<double> scroll_sum;
  std::atomic<bool> input_thread{false};
};

NotchState& state(runtime::App& app) {
  if (auto s = app.try_state<NotchState>()) return *s;
  app.manage(std::make_shared<NotchState>());
  return *app.try_state<NotchState>();
}

// A stamp's lock found broken is taken over: a stamp holds no invariant
// beyond its value. The failure text says which one it was.
PoisonLock<Stamp>::Guard take(PoisonLock<Stamp>& lock, const char* failure) {
  if (lock.is_poisoned()) log::warn(kNotchMonitorsTarget, "{}", failure);
  return lock.lock_ignoring_poison();
}

// True, and the stamp renewed, when `spacing` has passed since the last one
// (a clock that ran backwards counts as no time).
bool passed(runtime::App& app, PoisonLock<Stamp>& lock, const char* failure, std::chrono::milliseconds spacing) {
  const auto now = shell_platform(app).clock->uptime();
  auto stamp = take(lock, failure);
  if (*stamp) {
    const auto since = now > **stamp ? now - **stamp : platform::UptimeInstant::duration::zero();
    if (since < spacing) return false;
  }
  *stamp = now;
  return true;
}

struct Geometry {
  platform::Rect frame;
  double scale;
  NotchLayout layout;
};

std::optional<Geometry> geometry(runtime::App& app) {
  if (!app.on_main_thread()) return std::nullopt;
  auto screen = shell_platform(app).screens->main_screen();
  if (!screen.ok() || !*screen) return std::nullopt;
  auto layout = compute_notch_layout(app);
  if (!layout) return std::nullopt;
  return Geometry{(*screen)->frame, std::max((*screen)->backing_scale, 1.0), *layout};
}

bool within(platform::ScreenPoint p, double mid_x, double half_width, double bottom, double top) {
  if (std::isnan(p.x) || std::isnan(p.y)) return false;
  return p.x >= mid_x - half_width && p.x <= mid_x + half_width && p.y >= bottom && p.y <= top;
}

double mid_x(const Geometry& g) { return g.frame.x + g.frame.width / 2; }
double max_y(const Geometry& g) { return g.frame.y + g.frame.height; }

bool in_cutout(const Geometry& g, platform::ScreenPoint p, double extra) {
  if (!g.layout.has_notch) return false;
  const double top = max_y(g);
  return within(p, mid_x(g), (g.layout.notch_width_px / g.scale + extra) / 2, top - g.layout.safe_top_px / g.scale, top);
}

bool in_strip(const Geometry& g, platform::ScreenPoint p) {
  const double width = std::min(0.55 * g.frame.width, 760.0);
  const double height = g.layout.menu_bar_height_px == 0 ? 24 : g.layout.menu_bar_height_px / g.scale;
  const double top = max_y(g);
  return within(p, mid_x(g), width / 2, top - height, top);
}

platform::ScreenPoint pointer(runtime::App& app) {
  auto p = shell_platform(app).input->pointer_location();
  if (!p.ok()) return {std::nan(""), std::nan("")};
  return *p;
}

void emit_cursor(runtime::App& app, platform::ScreenPoint p) {
  auto screen = shell_platform(app).screens->main_screen();
  double width = 1440;
  if (screen.ok() && *screen) width = std::max((*screen)->frame.width, 1.0);
  // The pointer's x as it is: a display right of the main one reads 1.
  const double value = std::clamp(2 * p.x / width - 1, -1.0, 1.0);
  json::Writer w;
  w.f32(static_cast<float>(value));
  (void)app.events().emit_raw(runtime::Event{"bar:cursor-position", w.take(), std::nullopt});
}

void act_on_scroll(runtime::App& app, double v) {
  auto& s = state(app);
  if (v >= kScrollThreshold) {
    if (!passed(app, s.scroll, "notch scroll debounce lock", kScrollSpacing)) return;
    prepare_bar_for_notch_show(app);
    if (auto r = show_bar_or_expand_island(app); !r.ok()) {
      log::warn(kScrollTarget, "notch scroll show: show_main_bar failed: {}", r.error());
    }
  } else if (v <= -kScrollThreshold) {
    if (!passed(app, s.scroll, "notch scroll debounce lock", kScrollSpacing)) return;
    if (!app.has_window("main")) return;
    const auto visible = runtime::window_control(app).is_visible("main");
    if (visible.ok() && *visible) (void)emit_bar_hide(app, "main");
  }
}

}  // namespace

bool point_in_hover_area(runtime::App& app, platform::ScreenPoint p) {
  const auto g = geometry(app);
  if (!g) return false;
  return g->layout.has_notch ? in_cutout(*g, p, 0) : in_strip(*g, p);
}

bool point_in_notch_zone(runtime::App& app, platform::ScreenPoint p) {
  const auto g = geometry(app);
  if (!g) return false;
  return in_cutout(*g, p, 24) || in_strip(*g, p);
}

Status show_bar_or_expand_island(runtime::App& app) {
  auto& island = *shell_links(app).island;
  if (island.active()) {
    island.set_expanded(true);
    return {};
  }
  return show_main_bar(app);
}

Status emit_bar_hide(runtime::App& app, const std::string&) { return app.events().emit("bar:hide", nlohmann::json()); }

void notch_hover_handler(runtime::App& app) {
  auto& s = state(app);
  const platform::ScreenPoint p = pointer(app);
  const bool now_inside = point_in_hover_area(app, p);
  if (s.inside.is_poisoned()) log::warn(kNotchMonitorsTarget, "notch hover notch lock");
  // Held to the end: the show happens under it.
  auto inside = s.inside.lock_ignoring_poison();
  if (now_inside && !*inside && !shell_links(app).island->active() &&
      passed(app, s.hover_show, "notch hover show debounce lock", kHoverShowSpacing) && app.has_window("main")) {
    const auto visible = runtime::window_control(app).is_visible("main");
    if (!visible.ok() || !*visible) {
      if (auto r = show_bar_or_expand_island(app); !r.ok()) {
        log::warn(kNotchMonitorsTarget, "notch hover show: show_main_bar failed: {}", r.error());
      }
    }
  }
  *inside = now_inside;
  if (privacy_mode_flag.load()) return;
  if (!passed(app, s.cursor, "cursor emit lock", kCursorSpacing)) return;
  emit_cursor(app, p);
}

void notch_scroll_handler(runtime::App& app, const platform::InputEvent& event) {
  using namespace platform::scroll_phase;
  auto& s = state(app);
  // While the accumulator's lock is broken it is neither added to nor reset,
  // and a gesture's end reads 0: only wheel steps act then.
  auto sum = s.scroll_sum.lock();
  if (!point_in_notch_zone(app, pointer(app))) {
    if (sum) **sum = 0;
    return;
  }
  const std::uint32_t phase = event.phase;
  const double dy = event.scroll_delta_y;
  if ((phase & kBegan) && sum) **sum = 0;
  if (phase & (kBegan | kChanged)) {
    if (sum) **sum += dy;
    return;
  }
  if (phase & (kEnded | kCancelled)) {
    double v = 0;
    if (sum) {
      v = **sum;
      **sum = 0;
    }
    sum.reset();
    act_on_scroll(app, v);
    return;
  }
  if (phase == 0 && std::abs(dy) >= kScrollThreshold) {
    sum.reset();
    act_on_scroll(app, dy);
  }
}

void notch_click_handler(runtime::App& app) {
  if (!passed(app, state(app).click, "notch click debounce lock", kClickSpacing)) return;
  if (auto r = toggle_main_bar(app); !r.ok()) log::warn(kClickTarget, "notch click: toggle_main_bar failed: {}", r.error());
}

void add_monitor_pair(runtime::App& app, std::uint64_t mask, std::function<void(const platform::InputEvent&)> handler) {
  auto input = shell_platform(app).input;
  (void)input->add_global_monitor(mask, handler);
  (void)input->add_local_monitor(mask, [handler](const platform::InputEvent& e) {
    handler(e);
    return e;
  });
  if (!input->pumped() || state(app).input_thread.exchange(true)) return;
  auto started = app.services().start("notch-input", [&app, input](runtime::ServiceContext& service) {
    const platform::Input::Post post = [&app](std::function<void()> work) { (void)app.run_on_main_thread(std::move(work)); };
    // Blocks until the desktop has input for us: an idle desktop wakes
    // nothing here. The stop wakes the wait.
    service.on_stop([input] { input->wake(); });
    while (!service.stopping()) {
      if (!input->pump(platform::Input::kPumpForever, post)) return;
    }
  });
  if (!started.ok()) log::warn(kNotchMonitorsTarget, "notch input reader not started: {}", started.error());
}

void install_notch_click_monitor(runtime::App& app) {
  add_monitor_pair(app, platform::event_mask(platform::InputEventType::LeftMouseUp),
                   [&app](const platform::InputEvent&) {
                     if (point_in_notch_zone(app, pointer(app))) notch_click_handler(app);
                   });
  log::info(kClickTarget, "notch click monitor installed for top-center camera strip");
}

void install_notch_scroll_monitor(runtime::App& app) {
  add_monitor_pair(app, platform::event_mask(platform::InputEventType::ScrollWheel),
                   [&app](const platform::InputEvent& e) { notch_scroll_handler(app, e); });
  log::info(kScrollTarget, "notch scroll monitor installed (scroll down=show, scroll up=hide)");
}

void install_notch_hover_monitor(runtime::App& app) {
  add_monitor_pair(app, platform::event_mask(platform::InputEventType::MouseMoved),
                   [&app](const platform::InputEvent&) { notch_hover_handler(app); });
  log::info(kNotchMonitorsTarget, "notch hover monitor installed (exact notch cutout = show bar)");
}

}  // namespace talvex::shell
