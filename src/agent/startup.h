#pragma once
// What the set-up step asks of the local agent.

#include <filesystem>

namespace talvex::runtime {
class App;
}

namespace talvex::agent {

// Task: records <base>/bin/hexarn as the agent tool, has the readers of its
// streams run as the application's services, and starts it when an
// executable is in place; logs the outcome.
void auto_start_local_agent(runtime::App& app, std::filesystem::path base_data_dir);

}  // namespace talvex::agent
