#pragma once
// The extension-host commands: the host's own start, stop and status, the
// five that ask the host about extensions (starting it on demand), and the
// workflow server's health check.

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "extensions/extension_dirs.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::extensions {

// Reads the host's ExtensionInfo (other keys ignored) and writes it with
// its keys in the web UI's order; the error is the reader's text.
Result<nlohmann::ordered_json> read_extension_info(const nlohmann::json& value);
Result<nlohmann::ordered_json> read_extension_list(const nlohmann::json& value);

struct HostCommandOptions {
  EnvLookup env = process_environment();
};

Status register_extension_host_commands(commands::Registry& registry, HostCommandOptions options = {});

}  // namespace talvex::extensions
