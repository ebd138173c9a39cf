#pragma once
// The overlay's parts over the running application: its record, the display
// list, the overlay windows and their operations, and hold-to-talk.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "overlay/displays.h"
#include "overlay/draw.h"
#include "overlay/drawing_store.h"
#include "overlay/hold_to_talk.h"
#include "overlay/overlay_windows.h"
#include "overlay/visual_overlay_state.h"
#include "runtime/app.h"

namespace talvex::platform {
class AxElements;
class ScreenSource;
}

namespace talvex::overlay {

struct OverlayProgram {
  std::shared_ptr<OverlayRecordLock> state;
  // The displays' facility (X11 monitors, or failing without a display).
  std::shared_ptr<platform::ScreenSource> screens;
  std::shared_ptr<OverlayWindows> windows;
  std::shared_ptr<DrawingStore> store;
  // What re-checks read of the live screen, and the elements marks snap to;
  // none: the live screen through `screens`, and no elements.
  std::shared_ptr<SceneSource> scene;
  std::shared_ptr<platform::AxElements> elements;
  OverlayOperations operations;
  std::unique_ptr<HoldToTalk> hold;
};

// Built on the first call for `app` and kept among its states; the
// application's `VisualOverlayState` must be registered (its absence is a
// programming error).
OverlayProgram& overlay_program(runtime::App& app);

// The draw pipeline's parts over the program's windows, state and screens.
DrawParts draw_parts(const OverlayProgram& program);

// The operations over the program's windows: reconciling them, the draw
// pipeline, clearing, replay.
OverlayOperations window_operations(const OverlayProgram& program);

// The status line of every overlay page (none takes it away); from any
// thread, returning at once.
void overlay_show_status(runtime::App& app, std::optional<std::string> text);
// The same, for dictation's status texts; a no-op once the application is gone.
std::function<void(std::optional<std::string>)> overlay_status_sink(runtime::App& app);

}  // namespace talvex::overlay
