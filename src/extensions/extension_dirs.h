#pragma once
// Where installed extensions live and how their folders are found: the
// marketplace's folder in the application data folder, then the agent
// tool's. An extension folder holds package.json, either directly in a scan
// folder or one level deeper under a folder without one of its own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"

namespace talvex::extensions {

// One environment variable: its value when set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_environment();

// <app data>/extensions, the folder the marketplace fills.
std::filesystem::path marketplace_root(const std::filesystem::path& app_data_dir);

// The agent tool's extensions folder: $HEXARN_HOME/extensions, else
// $HOME/.hexarn/extensions; an empty value counts as unset.
std::optional<std::filesystem::path> agent_extensions_folder(const EnvLookup& env);

// The folders to scan, in order: the marketplace root, then the agent's.
std::vector<std::filesystem::path> extension_scan_folders(const std::filesystem::path& app_data_dir,
                                                          const EnvLookup& env);

struct ExtensionFolder {
  std::filesystem::path path;
  std::string name;  // the folder's own name as UTF-8, empty when it is not
  std::string key;   // name, or "outer/inner" for the two-level layout
};

// The extension folders of one scan folder in listing order. Links are
// followed; items and inner folders that cannot be read are skipped. Fails
// only when the scan folder itself cannot be listed.
Result<std::vector<ExtensionFolder>, std::error_code> list_extension_folders(const std::filesystem::path& scan_folder);

// A folder name as UTF-8 text; the empty text when it is not valid UTF-8.
std::string utf8_name(const std::filesystem::path& name);

// Whether anything can be found at the path, following links.
bool status_readable(const std::filesystem::path& path);

// The components of a relative path text split at "/" with "." and empty
// components dropped; nullopt when it is absolute or climbs with "..".
std::optional<std::vector<std::string>> contained_components(std::string_view relative);

}  // namespace talvex::extensions
