#pragma once
// The agent tool's start and stop, as the application core and the agent's
// commands call them. Both block (child waits, HTTP readiness checks): run
// them on the blocking pool or a thread of their own, never on the main loop.

#include "agent/hexarn_local_state.h"

namespace talvex::runtime {
class Services;
}

namespace talvex::agent {

// Starts the agent tool unless it is starting or running; the outcome is
// written into the state (status, last error, port, process slot). Starts
// are serialised: a second one waits, then finds the first one's outcome.
void spawn_local_agent(HexarnLocalState& state);

// Stops the agent tool and its browser relay and ends the jobs still open.
// Never fails; waits for the killed child's reader to finish.
void stop_local_agent(HexarnLocalState& state);

// Whether a usable agent executable is in place at the state's path.
bool ensure_agent_binary(HexarnLocalState& state);

// Readers of the agent's streams run as services of `services`.
ReaderLauncher services_reader_launcher(runtime::Services& services);

}  // namespace talvex::agent
