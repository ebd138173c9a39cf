#pragma once
// What the set-up step asks of the desktop shell. The bar window, tray,
// island choice, notch monitors and the wake watchdog come with the shell;
// until then these do nothing.

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::shell {

// Runs the program as an accessory (no Dock icon); logs its own failure.
inline void set_activation_accessory(runtime::App&) {}

// Prepares the bar window, tray, island choice and notch monitors once.
inline Status setup_main_window(runtime::App&) { return {}; }

// Task: notices returns from system sleep, for the life of the process.
inline void sleep_recovery_watchdog(runtime::App&) {}

}  // namespace talvex::shell
