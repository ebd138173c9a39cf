#pragma once
// The overlay's process-wide parts over the running application: its record,
// the display list, the operations of the overlay windows (stand-ins that
// only keep the record until the windows are built) and hold-to-talk.

#include <memory>

#include "overlay/displays.h"
#include "overlay/hold_to_talk.h"
#include "overlay/visual_overlay_state.h"
#include "runtime/app.h"

namespace talvex::platform {
class ScreenSource;
}

namespace talvex::overlay {

struct OverlayProgram {
  std::shared_ptr<OverlayRecordLock> state;
  // The displays' facility (X11 monitors, or failing without a display).
  std::shared_ptr<platform::ScreenSource> screens;
  OverlayOperations operations;
  std::unique_ptr<HoldToTalk> hold;
};

// Built on the first call for `app` and kept among its states; the
// application's `VisualOverlayState` must be registered (its absence is a
// programming error).
OverlayProgram& overlay_program(runtime::App& app);

// Stand-in operations: `ensure_overlay_windows` keeps the displays, advances
// the sequence, empties the idle set and starts the pointer tracker when it
// is not running; the others are left empty.
OverlayOperations standin_operations(runtime::App& app, std::shared_ptr<OverlayRecordLock> state);

}  // namespace talvex::overlay
