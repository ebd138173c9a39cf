#pragma once
// The bar's sixteen system-wide chords, registered once by the set-up step
// through the global-shortcut service, and only when the process is trusted
// for Accessibility (no later retry). Each chord is registered on its own: a
// refused one is logged and the rest still go through.

#include "platform/accessibility.h"
#include "runtime/app.h"

namespace talvex::app {

void register_global_shortcuts(runtime::App& app, const platform::AccessibilityTrust& trust);
void register_global_shortcuts(runtime::App& app);

// The set-up step's name for the same call.
inline void register_bar_shortcuts(runtime::App& app) { register_global_shortcuts(app); }

}  // namespace talvex::app
