#include "context/page_map.h"

namespace talvex::context {

std::string overlay_window_label(std::uint32_t display_id) {
  return std::string(kOverlayWindowPrefix) + std::to_string(display_id);
}

std::optional<std::string> window_address(std::string_view label, std::string_view route) {
  if (label == kBarWindowLabel) return std::string(kBarRoute);
  if (label == kDashboardWindowLabel || label == kConnectWindowLabel) {
    return route.empty() ? std::string("/") : std::string(route);
  }
  if (label == kCaptureOverlayLabel) return std::string(kCaptureOverlayAddress);
  if (label.starts_with(kOverlayWindowPrefix) && label.size() > kOverlayWindowPrefix.size()) {
    return std::string(kOverlayAddress);
  }
  return std::nullopt;
}

std::string overlay_init_script(std::string_view display_json) {
  std::string script = "window.__TALVEX_OVERLAY__ = ";
  script.append(display_json);
  script += ";\n";
  return script;
}

}  // namespace talvex::context
