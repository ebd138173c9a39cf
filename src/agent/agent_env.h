#pragma once
// The environment handed to the agent tool's children, and the helpers the
// agent start, the relay and the connectors share to build it.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/hexarn_local_state.h"
#include "platform/child_process.h"

namespace talvex::agent {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

enum class Transport { Stdio, Http };
// "http" exactly selects the HTTP transport; anything else, or nothing, stdio.
Transport choose_transport(const EnvReader& env);

// The agent tool's home: the folder two levels above its executable, when
// there is one (for the installed copy, the application data folder).
std::optional<std::filesystem::path> agent_home(const std::filesystem::path& executable);

// A path as text, bytes that are not valid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// The 48 actions background jobs may not take, and their joined patterns.
const std::vector<std::string_view>& background_deny_actions();
std::string background_deny_list();

// The connectors the program relies on, then each extra name trimmed,
// without empty names and repeats.
std::vector<std::string> desktop_connector_list(const std::vector<std::string>& extra);
// The same names kept as the state's connector names (no fixed names).
std::vector<std::string> clean_connector_names(const std::vector<std::string>& names);

// PATH for a child that may run Node.js: ours with the folder of `node` in
// front when it is not already an entry.
std::string find_node_binary(const AgentHost& host);

EnvPairs apply_agent_base_env(const AgentHost& host, const std::filesystem::path& executable);
EnvPairs apply_agent_model_tier_env();
EnvPairs apply_agent_endpoint_env(const AgentLogin& login);
EnvPairs apply_agent_connector_env(const std::vector<std::string>& connector_names);
// The stdio-only rows: relay port, approvals, background jobs and the key.
EnvPairs apply_agent_stdio_env(const std::optional<std::string>& router_api_key, std::uint16_t relay_port = 18792);

platform::Command& apply_env_pairs(platform::Command& command, const EnvPairs& pairs);
platform::Command& command_env_owned(platform::Command& command, std::string name, std::string value);

// Every variable of the agent child in order, reading the key, the sign-in
// and the connector names each under its own lock.
EnvPairs agent_child_env(const HexarnLocalState& state, Transport transport, const std::filesystem::path& executable);

}  // namespace talvex::agent
