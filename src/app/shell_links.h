#pragma once
// The shell's links to the other subsystems in the program: the island's
// entry points and the memory's eye-awake switch.

#include "runtime/app.h"
#include "shell/links.h"
#include "shell/sleep_recovery.h"

namespace talvex::app {

shell::ShellLinks program_shell_links();
// The island's bridge to the shell: the bar, its window and the tray items.
void bind_island_bridge();
// How the wake watchdog reads and restarts the agent tool.
shell::AgentWatch program_agent_watch(runtime::App& app);

}  // namespace talvex::app
