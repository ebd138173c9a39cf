#include "agent/local_agent.h"

namespace talvex::agent {

void stop_local_agent(HexarnLocalState& /*state*/) {
  // Nothing to stop until the agent tool can be started.
}

}  // namespace talvex::agent
