#pragma once
// Background images that installed extensions contribute through
// `contributes.backgrounds` in their package.json, and the three
// background_* commands over BackgroundState.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extensions/background_state.h"
#include "extensions/extension_dirs.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::extensions {

// Derived values: "<slug>/<stem>", the stem with "_" and "-" as blanks, and
// the content type by the path's extension.
std::string background_id(const ContributedBackground& background);
std::string background_display_name(const ContributedBackground& background);
std::string mime_type_for_image(const std::filesystem::path& path);

// One extension's backgrounds (nothing when it declares none).
std::vector<ContributedBackground> read_contributed_backgrounds(const std::filesystem::path& extension_folder);

// Every extension of both scan folders, an extension key once: the copy in
// the application data folder hides one of the same key in the agent's.
std::vector<ContributedBackground> scan_extension_roots(const std::filesystem::path& app_data_dir, const EnvLookup& env);

Status register_background_commands(commands::Registry& registry, EnvLookup env = process_environment());

}  // namespace talvex::extensions
