#include "shell/autohide.h"

#include <chrono>

#include <fmt/format.h>

#include "common/log.h"
#include "runtime/window_control.h"
#include "shell/bar_show.h"
#include "shell/bar_state.h"
#include "shell/bar_window.h"
#include "shell/links.h"
#include "shell/notch_monitors.h"
#include "shell/shell_platform.h"
#include "shell/tray_state.h"

namespace talvex::shell {
namespace {

constexpr const char* kAutohideTarget = "talvex_lib::macos_bar_autohide";
constexpr std::uint64_t kShowGraceMs = 550;
constexpr std::chrono::milliseconds kFirstWait{220};
constexpr std::chrono::milliseconds kFallbackWait{1200};

using runtime::window_control;

bool visible(runtime::App& app, const std::string& window) {
  const auto v = window_control(app).is_visible(window);
  return v.ok() && *v;
}

}  // namespace

bool within_show_grace(runtime::App& app) {
  const std::uint64_t last = bar_ui_flags().last_show_ms;
  if (last == 0) return false;
  const std::uint64_t now = now_ms(app);
  return (now < last ? 0 : now - last) < kShowGraceMs;
}

void install_autohide_monitors(runtime::App& app) {
  (void)shell_platform(app).notifications->observe(platform::Notification::ResignActive,
                                                   [&app] { autohide_on_resign_active(app); });
  add_monitor_pair(app, platform::event_mask(platform::InputEventType::LeftMouseDown),
                   [&app](const platform::InputEvent&) { autohide_on_click_outside(app); });
  log::info(kAutohideTarget, "bar autohide monitors installed (app resign-active + outside click)");
}

void autohide_on_resign_active(runtime::App& app) {
  log::diag("[window] autohide: app resigned active\n");
  autohide_check(app);
}

void autohide_on_click_outside(runtime::App& app) {
  auto& platform = shell_platform(app);
  const auto pointer = platform.input->pointer_location();
  const auto window = window::bar_window(app);
  if (!window || !visible(app, *window)) return;
  if (auto native = platform.native_window(app, *window); native && pointer.ok()) {
    if (auto frame = native->frame(); frame.ok()) {
      const auto& f = *frame;
      const auto& p = *pointer;
      if (p.x >= f.x && p.x <= f.x + f.width && p.y >= f.y && p.y <= f.y + f.height) return;
    }
  }
  log::diag("[window] autohide: click outside bar window\n");
  autohide_check(app);
}

void autohide_check(runtime::App& app) {
  if (read_managed_state_flag(app)) return log::diag("[window] autohide: pinned; skipping\n");
  if (bar_ui_flags().popover_expanded) return log::diag("[window] autohide: popover expanded; skipping\n");
  if (within_show_grace(app)) return log::diag("[window] autohide: within show-grace; skipping\n");
  if (auto s = shell_links(app).start_thread([&app] { autohide_delayed_hide(app); }); !s.ok()) {
    log::warn(kAutohideTarget, "bar autohide: no thread for the delayed hide, attempt dropped: {}", s.error());
  }
}

void autohide_delayed_hide(runtime::App& app) {
  auto& sleeper = *shell_platform(app).sleeper;
  auto& flags = bar_ui_flags();
  sleeper.sleep(kFirstWait);
  if (read_managed_state_flag(app)) return log::diag("[window] autohide: bar became pinned; skipping hide\n");
  if (flags.popover_expanded) return log::diag("[window] autohide: popover expanded after delay; skipping hide\n");
  if (within_show_grace(app)) return log::diag("[window] autohide: within show-grace after delay; skipping\n");
  const auto window = window::bar_window(app);
  if (!window || !visible(app, *window)) return;
  log::diag(fmt::format("[window] autohide: hiding '{}'\n", *window));
  (void)emit_bar_hide(app, *window);
  sleeper.sleep(kFallbackWait);
  if (read_managed_state_flag(app) || flags.popover_expanded || within_show_grace(app)) return;
  const auto focused = window_control(app).is_focused(*window);
  if (focused.ok() && *focused) return;
  if (!visible(app, *window)) return;
  log::diag("[window] autohide: fallback native hide (webview did not complete hide)\n");
  (void)window_control(app).hide(*window);
}

}  // namespace talvex::shell
