#pragma once
// What the set-up step asks of the visual overlay and cursor control.

#include <filesystem>
#include <memory>

#include "overlay/protocol.h"
#include "runtime/app.h"

namespace talvex::platform {
class PointerState;
class ScreenSource;
}

namespace talvex::overlay {

// The socket's arms over real parts: the displays of `screens`, the pointer,
// the drawing operations (read at each call, so replacing them takes effect)
// and the process-wide cursor control and take-back.
OverlayArms overlay_socket_arms(std::shared_ptr<platform::ScreenSource> screens,
                                std::shared_ptr<platform::PointerState> pointer, const OverlayOperations* operations);

// Service: serves overlay requests on the Unix socket at `socket_path` until
// stopped; logs its own start and failures.
void overlay_socket_serve(runtime::App& app, std::filesystem::path socket_path, runtime::ServiceContext& service);

// Puts the take-back status emitter and the stop-shortcut toggle, each with
// its own handle on the application, into the take-back state; pastes go
// through this application's clipboard.
void install_takeback_callbacks(runtime::App& app);

}  // namespace talvex::overlay
