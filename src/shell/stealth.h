#pragma once
// Privacy mode and stealth. Privacy mode (`privacy_mode_flag`) stops the
// program observing the user; stealth marks the program's own windows as
// protected content. Both live in memory only and start off.

#include <string>

#include "common/result.h"
#include "runtime/app.h"
#include "shell/privacy_mode.h"

namespace talvex::shell {

// Stores the flag, then sends "bar:privacy-mode" with it to every web view.
void set_privacy_mode(runtime::App& app, bool on);
bool get_privacy_mode();

bool stealth_setting();
// Stores the setting and applies it to "main", "talvex", "drovel",
// "dashboard" and "connect", in that order, where they exist.
void set_content_protection_stealth(runtime::App& app, bool enabled);
// Logs the outcome; a refusing window keeps its state.
void apply_content_protection(runtime::App& app, const std::string& window, bool enabled);

// Back to off (tests).
void reset_stealth_setting();

}  // namespace talvex::shell
