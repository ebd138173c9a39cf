#pragma once
// The notch island's public face for the rest of the program: the two
// process-wide switches, the voice levels and look-at (levels.h), its
// command rows and the island's start-up ports.

#include <atomic>

#include "common/result.h"
#include "island/levels.h"
#include "island/ports.h"
#include "runtime/opener.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::runtime {
class App;
}

namespace talvex::macos_island {
// True while the island runs as the top surface. Read without a lock.
extern std::atomic<bool> island_active;
// The island panel's height in points as last placed (0 before), for
// windows that must not sit under it. Read without a lock.
extern std::atomic<double> island_height;
}  // namespace talvex::macos_island

namespace talvex::island_eyes {
// True while the island is active and its eyes are on; never true without
// macos_island::island_active.
extern std::atomic<bool> eyes_active;
}  // namespace talvex::island_eyes

namespace talvex::island {

// Where `island_update` hands the state text (the module's entry point by
// default).
using UpdateSink = void (*)(const char* state_json);

// The island's rows of the command table: `island_update`.
Status register_island_commands(commands::Registry& registry, UpdateSink sink = nullptr);

// The desktop's screens, their change notification and the pointer (the
// shell's); stand-ins for what is left empty.
struct ProgramSources {
  std::shared_ptr<platform::Screens> screens;
  std::shared_ptr<platform::Notifications> notifications;
  std::shared_ptr<platform::Input> input;
};

// The ports the program runs the island on: the application's loop as the
// main queue, the given sources, and the eyes' director on the system's
// clock, random numbers and Reduce Motion; the views in a GTK panel where GTK
// holds an X11 display, else unsupported.
IslandPorts program_ports(runtime::App& app, ProgramSources sources);

// Opens clicked links through the launcher on the application's blocking
// pool: http, https and mailto only, failures logged.
std::function<void(const std::string&)> open_links_with(runtime::App& app, runtime::Launcher launcher);

// Configures the island with program_ports and the level thread on the
// application's services.
void configure_for_program(runtime::App& app, ProgramSources sources);

}  // namespace talvex::island
