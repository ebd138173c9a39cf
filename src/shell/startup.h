#pragma once
// What the set-up step asks of the desktop shell: the accessory activation
// policy, then `setup_main_window` once, which turns the declared bar window
// into the shell (geometry, panel style, tray, input monitors, the reporter,
// the window-event handler, the post-load resync and the island choice).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "runtime/app.h"
#include "shell/activation.h"

namespace talvex::shell {

// The owners' entry points that start-up calls. The defaults are those
// owners' own (doing nothing until they land); tests replace them to watch
// the order and to make a step fail.
struct StartupSteps {
  std::function<void(runtime::App&, const std::string& window, bool stealth)> apply_content_protection;
  std::function<bool()> stealth;
  // The tray step: the launch-at-login service, then the menu and icon.
  std::function<Status(runtime::App&)> setup_autostart;
  std::function<Status(runtime::App&)> build_tray;
  std::function<void(runtime::App&)> install_autohide_monitors;
  std::function<void(runtime::App&)> install_notch_click_monitor;
  std::function<void(runtime::App&)> install_notch_scroll_monitor;
  std::function<void(runtime::App&)> install_notch_hover_monitor;
  std::function<void(runtime::App&)> start_active_app_reporter;
  std::function<void(runtime::App&)> schedule_post_load_resync;
  std::function<void(runtime::App&)> start_island;
  // Reads an environment variable (TALVEX_ISLAND).
  std::function<std::optional<std::string>(const char*)> env;
};

StartupSteps default_startup_steps();

// Fails only with "No window found".
Status setup_main_window(runtime::App& app);
Status setup_main_window(runtime::App& app, const StartupSteps& steps);

// The tray step with its lines on standard error; the error of the part
// that failed.
Status setup_tray(runtime::App& app, const StartupSteps& steps);

// True when the bar stays the top surface: TALVEX_ISLAND is exactly "0", or
// "top-surface" in the data folder holds "bar" (white space around it
// aside).
bool bar_is_top_surface(const std::optional<std::string>& island_variable,
                        const Result<std::filesystem::path>& app_data_dir);


}  // namespace talvex::shell
