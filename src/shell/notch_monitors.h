#pragma once
// The notch as the bar's handle: moving the pointer into the notch cutout
// shows the bar, a vertical scroll over the notch zone shows or hides it,
// releasing the left button there toggles it; the hover also reports the
// pointer's horizontal position ("bar:cursor-position"). With the island
// active the scroll expands the island, the click toggles it and the hover
// leaves it alone. Handlers run on the main thread.

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/input.h"
#include "runtime/app.h"

namespace talvex::shell {

// Area tests on the main screen, bounds inclusive, NaN outside; false when
// there is no main screen or the notch layout is unavailable.
bool point_in_hover_area(runtime::App& app, platform::ScreenPoint p);
bool point_in_notch_zone(runtime::App& app, platform::ScreenPoint p);

void notch_hover_handler(runtime::App& app);
void notch_scroll_handler(runtime::App& app, const platform::InputEvent& event);
void notch_click_handler(runtime::App& app);

// The island expands when it is active; otherwise the bar shows.
Status show_bar_or_expand_island(runtime::App& app);
// "bar:hide" with null to every web view.
Status emit_bar_hide(runtime::App& app, const std::string& window);

// Global then local monitor for each, with the info line after each pair.
void install_notch_click_monitor(runtime::App& app);
void install_notch_scroll_monitor(runtime::App& app);
void install_notch_hover_monitor(runtime::App& app);

// Adds a global and a local monitor calling `handler`; the first monitor
// of a pumped input starts the thread that reads it.
void add_monitor_pair(runtime::App& app, std::uint64_t mask, std::function<void(const platform::InputEvent&)> handler);

}  // namespace talvex::shell
