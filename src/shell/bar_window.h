#pragma once
// Which web-view window is the bar. The bar is "main", else the older
// "talvex"; "dashboard" and "connect" are the application's other windows
// and never the bar.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::shell {

inline constexpr const char* kBarLabel = "main";
inline constexpr const char* kOldBarLabel = "talvex";

namespace window {
// "main", else "talvex", else none.
std::optional<std::string> bar_window(runtime::App& app);
}  // namespace window

// Start-up's rule: "main", else "talvex", else the first window listed.
std::optional<std::string> any_bar_window(runtime::App& app);

// Fails for the labels of the application's other windows.
Status check_bar_window_label(std::string_view label);

}  // namespace talvex::shell
