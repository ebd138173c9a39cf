#pragma once
// The shell's links to the other subsystems in the program: the island's
// entry points and the memory's eye-awake switch.

#include "runtime/app.h"
#include "shell/active_app_reporter.h"
#include "shell/links.h"
#include "shell/sleep_recovery.h"

namespace talvex::app {

shell::ShellLinks program_shell_links();
// The island's bridge to the shell: the bar, its window and the tray items.
void bind_island_bridge();
// The active-app reporter's source and hooks: the context in
// ActiveAppContextState, each switch recorded into the memory store (when
// it opened) on the async runtime.
shell::ActiveAppReporterLinks program_active_app_links(std::shared_ptr<platform::DesktopWindows> desktop);
// How the wake watchdog reads and restarts the agent tool.
shell::AgentWatch program_agent_watch(runtime::App& app);

}  // namespace talvex::app
