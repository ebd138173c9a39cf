#pragma once
// The bar hides itself when the user turns elsewhere: a left-button press
// outside the bar window, or the application resigning active. It first
// asks the page ("bar:hide") and hides the window natively only when the bar
// is still visible and unfocused 1.2 s later. A pinned bar, an expanded
// popover and a show less than 550 ms ago stop it, before the attempt and
// again after its first wait.

#include "runtime/app.h"

namespace talvex::shell {

// The resign-active observer and the left-button-down monitors.
void install_autohide_monitors(runtime::App& app);

void autohide_on_resign_active(runtime::App& app);
void autohide_on_click_outside(runtime::App& app);
// The gate; when it passes, the delayed hide starts on a thread of its own.
void autohide_check(runtime::App& app);
// The attempt itself (its own thread; window work goes to the main thread).
void autohide_delayed_hide(runtime::App& app);

// Less than 550 ms since the last show.
bool within_show_grace(runtime::App& app);

}  // namespace talvex::shell
