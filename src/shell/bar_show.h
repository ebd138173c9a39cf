#pragma once
// Showing and hiding the bar. A show either reveals the already loaded bar
// page ("warm") or brings the window back to its page and resets its
// geometry ("cold"), then tells the page to animate in with "bar:show". The
// page hides itself on "bar:hide"; the native hide is the fallback. Also the
// bar's two late geometry fix-ups: the post-load resync and the pin
// re-assertion. Windows are named by label; main thread unless said.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::shell {

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_unix_millis();
// The shell's wall clock (the platform's, simulated in tests).
std::uint64_t now_ms(runtime::App& app);

// The path of the window's address ends with "/desktop-bar".
bool bar_url_is_desktop_bar(runtime::App& app, const std::string& window);

Status show_main_bar(runtime::App& app);
Status toggle_main_bar(runtime::App& app);
Status cold_show_bar(runtime::App& app, const std::string& window);
Status reveal_warm_bar(runtime::App& app, const std::string& window);
Status finalize_bar_show(runtime::App& app, const std::string& window, bool reapply);

// "bar:show" with {"originRatio": ratio} to every web view.
Status emit_bar_show(runtime::App& app, float ratio);

// After the activation policy changed: a visible bar is shown, re-placed
// and focused again; a hidden one is only re-placed.
void stabilize_bar_after_activation_policy_change(runtime::App& app);

// Spawns the post-load resync on the async runtime (once, at start-up).
void schedule_post_load_resync(runtime::App& app);
// Its body: waits 800 ms on the sleeper, then re-syncs a bar that is still
// on its page. Any thread; the window work runs on the main thread.
void post_load_resync(runtime::App& app);
void resync_bar_geometry(runtime::App& app, const std::string& window);
// Re-applies the panel style on the main thread (any thread may ask).
void reassert_bar_pin_window_state(runtime::App& app, const std::string& window);

void reveal_docked_login_bar_if_hidden(runtime::App& app, const std::string& window);
void hide_window_if_visible(runtime::App& app, const std::string& window);

}  // namespace talvex::shell
