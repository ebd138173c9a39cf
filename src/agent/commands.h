#pragma once
// The local agent's web-UI commands.

#include <filesystem>
#include <string>

#include "common/result.h"

namespace talvex::commands {
class Registry;
}
namespace talvex::platform {
class Opener;
}

namespace talvex::agent {

Status register_agent_commands(commands::Registry& registry);

// Shows one of a job's own files ("jobs" or "agents" in the agent's data
// folder) through the opener.
Status reveal_job_file(const std::filesystem::path& executable, const std::string& path, platform::Opener& opener);

}  // namespace talvex::agent
