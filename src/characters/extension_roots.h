#pragma once
// Characters shipped by installed extensions: finds the extensions whose
// package.json declares `contributes.characters`, turns their <stem>.json
// cards into <stem>.png once, and answers their card folders in scan order.

#include <filesystem>
#include <optional>
#include <vector>

#include "character/extension_root.h"
#include "extensions/extension_dirs.h"

namespace talvex::characters {

// Never fails: what cannot be read is logged or left out.
std::vector<ExtensionRoot> scan_character_extension_roots(const std::filesystem::path& app_data_dir,
                                                          const extensions::EnvLookup& env);

// One extension folder: its root, or nothing when it declares no characters
// or lacks its characters folder.
std::optional<ExtensionRoot> load_character_extension(const std::filesystem::path& extension_folder);

}  // namespace talvex::characters
