#include "shell/startup.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/window_control.h"
#include "shell/active_app_reporter.h"
#include "shell/autohide.h"
#include "shell/bar_placement.h"
#include "shell/bar_show.h"
#include "shell/links.h"
#include "shell/bar_window.h"
#include "shell/notch_layout.h"
#include "shell/notch_monitors.h"
#include "shell/stealth.h"
#include "shell/tray.h"

namespace talvex::shell {
namespace {

constexpr const char* kStartupTarget = "talvex_lib::window";
// The bar's page paints its own background: the window stays see-through.
constexpr runtime::Rgba kBarBackground{2, 6, 23, 0};

// A list of labels as a debug listing: ["main", "talvex"].
std::string label_list(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : labels[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

template <typename F, typename... A>
void call(const F& f, A&&... args) {
  if (f) f(std::forward<A>(args)...);
}

}  // namespace

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.apply_content_protection = apply_content_protection;
  steps.stealth = stealth_setting;
  steps.setup_autostart = shell::setup_autostart;
  steps.build_tray = shell::build_tray;
  steps.install_autohide_monitors = install_autohide_monitors;
  steps.install_notch_click_monitor = install_notch_click_monitor;
  steps.install_notch_scroll_monitor = install_notch_scroll_monitor;
  steps.install_notch_hover_monitor = install_notch_hover_monitor;
  steps.start_active_app_reporter = [](runtime::App& app) { start_active_app_reporter(app); };
  steps.schedule_post_load_resync = schedule_post_load_resync;
  steps.start_island = [](runtime::App& app) { shell_links(app).island->start(app); };
  steps.env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
  return steps;
}

bool bar_is_top_surface(const std::optional<std::string>& island_variable,
                        const Result<std::filesystem::path>& app_data_dir) {
  if (island_variable && *island_variable == "0") return true;
  if (!app_data_dir.ok()) return false;
  auto content = read_file(*app_data_dir / "top-surface");
  if (!content.ok() || !unicode::is_valid_utf8(*content)) return false;
  return unicode::trim(*content) == "bar";
}

Status setup_tray(runtime::App& app, const StartupSteps& steps) {
  log::diag("[tray] setup: begin\n");
  if (steps.setup_autostart) {
    if (auto s = steps.setup_autostart(app); !s.ok()) {
      log::diag(fmt::format("[tray] autostart plugin failed: {}\n", s.error()));
      return s;
    }
  }
  if (steps.build_tray) {
    if (auto s = steps.build_tray(app); !s.ok()) {
      log::diag(fmt::format("[tray] build_tray failed: {}\n", s.error()));
      return s;
    }
  }
  log::diag("[tray] setup: ok\n");
  return {};
}

Status setup_main_window(runtime::App& app) { return setup_main_window(app, default_startup_steps()); }

Status setup_main_window(runtime::App& app, const StartupSteps& steps) {
  log::diag("[window] setup_main_window: begin\n");
  log::diag(fmt::format("[window] available window labels: {}\n", label_list(app.window_labels())));
  const auto chosen = any_bar_window(app);
  if (!chosen) return fail("No window found");
  const std::string window = *chosen;
  log::diag(fmt::format("[window] selected window label: {}\n", window));

  emit_notch_layout(app);
  call(steps.apply_content_protection, app, window, steps.stealth ? steps.stealth() : false);
  configure_bar_panel(app, window);
  (void)apply_bar_size(app, window, false);
  set_activation_accessory(app);
  place_bar_for_mode(app, window);

  auto& windows = runtime::window_control(app);
  if (windows.set_background_color(window, kBarBackground).ok()) {
    (void)windows.set_webview_background_color(window, kBarBackground);
  }

  if (auto s = setup_tray(app, steps); !s.ok()) {
    log::diag(fmt::format("[window] tray/global-shortcut setup failed: {}\n", s.error()));
    log::warn(kStartupTarget, "tray/global-shortcut setup failed: {}", s.error());
  }

  call(steps.install_autohide_monitors, app);
  call(steps.install_notch_click_monitor, app);
  call(steps.install_notch_scroll_monitor, app);
  call(steps.install_notch_hover_monitor, app);
  call(steps.start_active_app_reporter, app);

  windows.on_window_event(window, [&app, window](const runtime::WindowEvent& event) {
    on_bar_window_event(app, window, event);
  });
  emit_dock_changed(app, window);

  call(steps.schedule_post_load_resync, app);

  const auto island = steps.env ? steps.env("TALVEX_ISLAND") : std::nullopt;
  if (!bar_is_top_surface(island, app.paths().app_data_dir())) call(steps.start_island, app);
  return {};
}

}  // namespace talvex::shell
