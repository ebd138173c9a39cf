#pragma once
// The activation policy and the Dock icon. The bar and the tray run as an
// accessory (no Dock icon); the dashboard and connect windows switch to a
// regular application while they are shown. Failures are logged, never
// handed to the callers.

#include "runtime/app.h"

namespace talvex::shell {

// Accessory, then the Dock icon hidden and the bar stabilised; a failed
// switch logs a warning and does nothing else.
void set_activation_accessory(runtime::App& app);
// Regular, then the Dock icon shown.
void set_activation_regular(runtime::App& app);
// Accessory (a failure is ignored), then the Dock icon's visibility, which
// on this desktop is whether the bar has an entry in the taskbar.
void set_dock_visibility(runtime::App& app, bool visible);

}  // namespace talvex::shell
