#pragma once
// The web UI's full windows beside the bar: the dashboard (created on first
// use, reused and re-navigated afterwards), the connect window, and the
// character stage's place beside the bar. Closing the dashboard or connect
// window only hides it. Main thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::shell {

// Splits at the first "?"; an empty query counts as none.
std::pair<std::string, std::optional<std::string>> split_route(std::string_view target);
// Trimmed, trailing "/" removed, a leading "/" added; empty gives "/".
std::string normalize_route_path(std::string_view text);
// The organisation or drovel route of the bar's page, else "/".
std::string dashboard_default_path(runtime::App& app);

Status open_dashboard_at(runtime::App& app, const std::optional<std::string>& path);
Status show_dashboard_window(runtime::App& app, const std::string& target);
Status toggle_dashboard(runtime::App& app, const std::optional<std::string>& path);
Status open_connect_window(runtime::App& app, const std::string& path);

// Moves the stage 8 pixels left of the bar, top edges aligned, never closer
// than 8 pixels to the screen's left edge; nothing when either is missing.
Status place_stage_beside_bar(runtime::App& app);

}  // namespace talvex::shell
