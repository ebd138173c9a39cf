#pragma once
// Which window shows which page of the embedded web UI. Addresses that name
// no stored file are answered with the main page, whose client router then
// shows the route the address names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::context {

inline constexpr std::string_view kMainPage = "/index.html";
inline constexpr std::string_view kOverlayPage = "/visual-overlay/index.html";
inline constexpr std::string_view kRouteTable = "/routes-config.json";

inline constexpr std::string_view kBarWindowLabel = "main";
inline constexpr std::string_view kBarRoute = "/desktop-bar";
inline constexpr std::string_view kDashboardWindowLabel = "dashboard";
inline constexpr std::string_view kConnectWindowLabel = "connect";
inline constexpr std::string_view kOverlayWindowPrefix = "visual-overlay-";
inline constexpr std::string_view kOverlayWindowTitle = "Talvex drawings";
inline constexpr std::string_view kOverlayAddress = "visual-overlay/index.html";
inline constexpr std::string_view kCaptureOverlayLabel = "capture_overlay";
// No such page is stored; the window receives the main page.
inline constexpr std::string_view kCaptureOverlayAddress = "capture-overlay.html";

// "visual-overlay-" followed by the display's id.
std::string overlay_window_label(std::uint32_t display_id);

// The address a window loads. `route` is the route path handed to the
// dashboard and connect windows; the other windows have fixed addresses.
// nullopt for a label that is not one of the program's windows.
std::optional<std::string> window_address(std::string_view label, std::string_view route = {});

// The overlay window's initialisation script: sets the window global
// `__TALVEX_OVERLAY__` to the display record before the page runs.
// `display_json` is the display's JSON form ({displayId, isPrimary, frame}).
std::string overlay_init_script(std::string_view display_json);

}  // namespace talvex::context
