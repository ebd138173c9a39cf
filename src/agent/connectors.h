#pragma once
// The agent tool's connectors: keeping the ones the program relies on
// installed (at most once a day unless one is missing), and running one
// connector action for the web UI, through the tool or, failing that,
// straight through Node.js with the runner script we ship.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/hexarn_local_state.h"
#include "common/result.h"

namespace talvex::agent {

struct ConnectorResult {
  bool success = false;
  std::optional<nlohmann::ordered_json> data;
  std::optional<std::string> error;
};
// {"success", "data" when present, "error" when present}.
nlohmann::ordered_json to_json(const ConnectorResult& result);

// The trimmed text, or `fallback` when that is empty.
std::string non_empty_or(std::string_view text, std::string_view fallback);

// A connector's answer; fails with the JSON parser's message.
Result<ConnectorResult> parse_connector_result(std::string_view json_text, bool exit_ok, std::string_view stderr_text);

// From the first "{" to the "}" that closes it, braces inside JSON strings
// not counted; none when there is no "{" or it is never closed.
std::optional<std::string_view> first_json_object(std::string_view text);

// HOME, else USERPROFILE.
std::optional<std::filesystem::path> user_home(const EnvReader& env);

// "connectors" in the agent's home, else ".hexarn/connectors" in `home`.
std::filesystem::path connectors_folder(const std::filesystem::path& executable, const std::filesystem::path& home);

// The name becomes part of a module path node runs: nothing that leaves
// the connectors folder.
Status check_connector_name(const std::string& name);

// Asks the tool to update its connectors and (re)install each desktop
// connector, unless none is missing and the last sync is under a day old.
// Logs the outcome. Blocks.
void sync_desktop_connectors(HexarnLocalState& state, const std::vector<std::string>& extra_names);

// The sync command's work: syncs with these names, then keeps them as the
// state's connector names. True when they changed while the agent is
// active, so the caller starts an idle restart. Blocks.
bool sync_and_keep_connector_names(HexarnLocalState& state, const std::optional<std::vector<std::string>>& names);

// Where the runner script may be: folders that hold "scripts/connector-exec.mjs".
std::vector<std::filesystem::path> runner_script_folders(const std::optional<std::filesystem::path>& resource_dir,
                                                         const std::filesystem::path& source_dir);

struct ConnectorAction {
  std::string connector;
  std::string action;
  nlohmann::ordered_json params;
  nlohmann::ordered_json auth;
};

// Runs one action: the tool's "connector exec" (bounded), else the module
// through node and the runner script. Blocks.
Result<ConnectorResult> run_connector_action(HexarnLocalState& state, const std::optional<std::filesystem::path>& data_dir,
                                             const std::optional<std::filesystem::path>& resource_dir,
                                             const ConnectorAction& request);

}  // namespace talvex::agent
