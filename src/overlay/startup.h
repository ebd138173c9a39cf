#pragma once
// What the set-up step asks of the visual overlay and cursor control.

#include <filesystem>

#include "runtime/app.h"

namespace talvex::overlay {

// Service: serves overlay requests on the Unix socket at `socket_path` until
// stopped; logs its own start and failures.
void overlay_socket_serve(runtime::App& app, std::filesystem::path socket_path, runtime::ServiceContext& service);

// Puts the take-back status emitter and the stop-shortcut toggle, each with
// its own handle on the application, into the take-back state; pastes go
// through this application's clipboard.
void install_takeback_callbacks(runtime::App& app);

}  // namespace talvex::overlay
