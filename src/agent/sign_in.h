#pragma once
// The agent tool's own sign-in to its service, which the tool runs in the
// user's browser: the program starts it, waits and reports the outcome.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/hexarn_local_state.h"
#include "common/result.h"
#include "platform/child_process.h"

namespace talvex::agent {

// Where the tool keeps its sign-in: HEXARN_AUTH_PATH (even empty), else
// "$HOME/.hexarn-auth.json", else none.
std::optional<std::string> agent_auth_path(const EnvReader& env);

// {"success", "message", "auth_path"} for a finished sign-in.
nlohmann::ordered_json sign_in_answer(const platform::ExitStatus& status, const std::string& out,
                                      const std::string& err, const EnvReader& env);

// Runs `<exe> auth login --method oauth` to its end (no time limit: the
// user signs in meanwhile). Blocks.
Result<nlohmann::ordered_json> run_agent_sign_in(const std::optional<std::filesystem::path>& exe, const EnvReader& env);

}  // namespace talvex::agent
