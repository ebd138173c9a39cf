#pragma once
// The process-wide pieces of agent input: the devices chosen at start-up
// (X11 when a display opens, else ones that answer nothing), the take-back
// record and cursor control over them, and the stop shortcut's toggle.

#include <memory>

#include "overlay/cursor_control.h"
#include "overlay/takeback.h"
#include "platform/accessibility.h"
#include "platform/input_simulation.h"
#include "platform/pointer_state.h"
#include "platform/window_list.h"
#include "runtime/app.h"

namespace talvex::overlay {

struct InputDevices {
  std::shared_ptr<platform::PointerState> pointer;
  std::shared_ptr<platform::WindowServer> server;
  std::shared_ptr<platform::InputSimulatorFactory> factory;
};

// Chosen once, on first use.
const InputDevices& input_devices();

// A snapshot of the pointer (event location) and the session counters.
InputSnapshot take_input_snapshot(const InputDevices& devices);

Takeback& takeback();
CursorControl& cursor_control();
// Pastes of `cursor_control()` go through this application's clipboard.
void use_clipboard_of(runtime::App& app);

// Holds (true) or drops (false) Super+Shift+Escape, whose press pauses
// `record` with reason "shortcut". Only held when `trust` says the process
// is trusted; a refused registration is logged.
void takeback_stop_shortcut(runtime::App& app, Takeback& record, const platform::AccessibilityTrust& trust,
                            bool active);

// The take-back hooks on `record` (emit to every window, the stop shortcut)
// and its watcher as the "takeback-watch" service of `app`.
void install_takeback_hooks(runtime::App& app, Takeback& record, std::shared_ptr<platform::WindowServer> server,
                            std::shared_ptr<platform::AccessibilityTrust> trust);

}  // namespace talvex::overlay
