#pragma once
// What the set-up step asks of the local agent. The automatic start comes
// with the agent's supervision; until then it does nothing.

#include <filesystem>

#include "runtime/app.h"

namespace talvex::agent {

// Task: records <base>/bin/hexarn as the agent tool and starts it when the
// settings say so; logs the outcome.
inline void auto_start_local_agent(runtime::App&, std::filesystem::path /*base_data_dir*/) {}

}  // namespace talvex::agent
