#pragma once
// The status-area icon and its menu: show or force-hide the bar, the
// dashboard and its settings, the character stage, island and eyes, the
// pin, launch at login, the Dock icon, About, updates and quit. A left
// click on the icon shows the bar under the notch, or under the icon on a
// screen without one. Also the pin (`set_bar_pinned`), shared with the
// `set_bar_always_on_top` command. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/tray.h"
#include "runtime/app.h"

namespace talvex::shell {

inline constexpr const char* kTrayIconId = "talvex-tray";

struct TrayLinks {
  std::shared_ptr<platform::Tray> tray;
  std::shared_ptr<platform::LaunchAtLogin> launch_at_login;
  // The update service, handed the "check_updates" item once the menu is
  // built; absent until it exists.
  std::function<void(runtime::App&, std::shared_ptr<platform::MenuItem>)> start_updates;
  // Starts a manual check; false when the update service is not set up.
  std::function<bool(runtime::App&)> check_updates;
  // Defaults to the application's exit.
  std::function<void(runtime::App&, int code)> exit;
};

// The first installation wins. Without one, or for what it leaves empty: a
// simulated tray and launch at login.
void install_tray_links(runtime::App& app, TrayLinks links);
TrayLinks& tray_links(runtime::App& app);

// "Talvex" when the build names no product.
std::string tray_app_name(runtime::App& app);

struct TrayMenuInputs {
  std::string app_name;
  std::string version;
  bool island_supported = false;
  bool island_active = false;
  bool eyes_choice = false;
  bool launch_at_login = false;
};
// The 21 entries in menu order.
std::vector<platform::MenuEntry> tray_menu_entries(const TrayMenuInputs& inputs);
// A 32 x 32 RGBA silhouette.
platform::TrayIcon tray_icon();

// The two halves of the tray's start-up step: the tray state and the
// launch-at-login service, then the menu and the icon.
Status setup_autostart(runtime::App& app);
Status build_tray(runtime::App& app);

void handle_tray_icon_event(runtime::App& app, const platform::TrayIconEvent& event);

// The only error is "Bar window not found" (the flag is stored even then).
Status set_bar_pinned(runtime::App& app, bool pinned, const std::string& source);
Status toggle_stage_window(runtime::App& app);
// The named event with a JSON boolean to every window.
Status emit_bool_event(runtime::App& app, const std::string& name, bool value);
// Tells every window whether the Dock icon is now hidden, wherever that was
// chosen, so the pages keep the one choice the tray's mark shows.
void tell_dock_hidden(runtime::App& app, bool hidden, const char* source);
inline constexpr const char* kDockHiddenEvent = "bar:hide-dock-icon-changed";

// Where a click on the icon at `icon` puts a bar `bar_width` wide: the left
// edge and top in physical pixels, and the show's origin ratio.
struct UnderIconPlacement {
  std::int32_t left = 0;
  std::int32_t top = 0;
  float origin_ratio = 0.5f;
};
UnderIconPlacement place_under_icon(const platform::TrayRect& icon, std::int32_t bar_width,
                                    std::optional<std::int32_t> monitor_width);

}  // namespace talvex::shell
