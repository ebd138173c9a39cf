#pragma once
// What the set-up step asks of the visual overlay and cursor control. The
// socket server and the take-back state come with them; until then these do
// nothing.

#include <filesystem>

#include "runtime/app.h"

namespace talvex::overlay {

// Task: serves overlay requests on the Unix socket at `socket_path` until
// the process ends; logs its own start and failures.
inline void overlay_socket_serve(runtime::App&, std::filesystem::path /*socket_path*/) {}

// Puts the take-back status emitter and the stop-shortcut toggle, each with
// its own handle on the application, into the take-back state.
inline void install_takeback_callbacks(runtime::App&) {}

}  // namespace talvex::overlay
