#pragma once
// The agent tool's installation: the pinned version of one executable,
// downloaded from the download host and checked against its checksum list
// before every start, and the lookup of an executable for the commands that
// run the tool on its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/hexarn_local_state.h"
#include "common/result.h"

namespace talvex::agent {

inline constexpr std::string_view kPinnedAgentVersion = "2.20.60";

// "cli_<tag>".
std::string agent_download_name(const AgentSettings& settings);

// The lower-case digest of the first line of a checksum list that names
// `file_name` (after any "*") with 64 hexadecimal digits, or none.
std::optional<std::string> find_checksum(std::string_view list, std::string_view file_name);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A host of an address parsed by `Url::parse` (which keeps IPv6 brackets)
// that names this machine.
bool is_loopback_host(const std::string& host);

// The download host's address checked: https, or http to loopback only.
Status check_download_base(const std::string& base);

// The executable at the state's path, or the first of the data folder's
// "bin/hexarn", "$HOME/.hexarn/bin/hexarn" and the shell's `hexarn` that
// exists. Blocks (runs the shell).
std::optional<std::filesystem::path> find_agent_binary(HexarnLocalState* state,
                                                       const std::optional<std::filesystem::path>& data_dir,
                                                       const EnvReader& env);

}  // namespace talvex::agent
