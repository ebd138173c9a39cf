#pragma once
// The agent tool's entry points used by the application core.

#include "agent/hexarn_local_state.h"

namespace talvex::agent {

// Stops the agent tool and its browser relay and ends the jobs still open.
// Never fails; waits for tasks that hold the state's locks.
void stop_local_agent(HexarnLocalState& state);

}  // namespace talvex::agent
