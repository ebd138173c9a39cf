#include "shell/bar_window.h"

namespace talvex::shell {

namespace window {
std::optional<std::string> bar_window(runtime::App& app) {
  for (const char* label : {kBarLabel, kOldBarLabel}) {
    if (app.has_window(label)) return std::string(label);
  }
  return std::nullopt;
}
}  // namespace window

std::optional<std::string> any_bar_window(runtime::App& app) {
  if (auto bar = window::bar_window(app)) return bar;
  const auto labels = app.window_labels();
  if (labels.empty()) return std::nullopt;
  return labels.front();
}

Status check_bar_window_label(std::string_view label) {
  if (label == "dashboard" || label == "connect") {
    return fail("Misconfigured window labels: refusing to use an app shell webview as the floating bar");
  }
  return {};
}

}  // namespace talvex::shell
