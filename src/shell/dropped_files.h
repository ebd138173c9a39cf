#pragma once
// The three dropped-file commands: describe, read and find the real file of a
// path the user dropped. They answer only for paths in the drop registry and
// never for private places (keys, credentials, browser data, the program's
// own data) or files that hold a private key. Every refusal is a sentence the
// page can show.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "runtime/app.h"
#include "shell/dropped_paths.h"

namespace talvex::runtime {
class Paths;
}

namespace talvex::shell {

inline constexpr std::uint64_t kMaxDroppedFileBytes = 20'971'520;
inline constexpr std::size_t kPrivateKeyScanBytes = 8192;
inline constexpr std::size_t kDroppedFolderNames = 25;
inline constexpr std::size_t kDroppedFolderCount = 500;
inline constexpr std::chrono::seconds kScreenshotAge{90};

// What one request sees of the world: the program's own folders, the home
// folder variables and the wall clock.
struct DropContext {
  std::vector<std::filesystem::path> own_folders;
  std::optional<std::string> home;         // HOME
  std::optional<std::string> userprofile;  // USERPROFILE
  std::chrono::system_clock::time_point now;
};

// The data, config and cache folders and the Library forms of the program's
// folders under `home`, each plain and, where it exists, canonical; no
// duplicates.
std::vector<std::filesystem::path> own_data_folders(const runtime::Paths& paths,
                                                    const std::optional<std::string>& home);

// The context of a request now, from the application and the environment.
DropContext drop_context(runtime::App& app);

// The reason `path` is private, or none.
std::optional<std::string> private_reason(const std::filesystem::path& path,
                                          const std::vector<std::filesystem::path>& own_folders);

// True when the bytes hold the opening of an armoured block and "PRIVATE KEY".
bool has_private_key_marker(std::string_view head);

struct AllowedDrop {
  std::filesystem::path normalized;
  std::optional<std::filesystem::path> resolved;
};

// The path as the user dropped it, or the refusal. Takes the registry lock
// only while matching.
Result<AllowedDrop> check_dropped_path_allowed(const std::vector<std::filesystem::path>& own_folders,
                                               std::string_view path);

// {"path","name","is_dir","entry_count","entries"}
Result<nlohmann::ordered_json> inspect_dropped_path(const DropContext& context, std::string_view path);
// The file's bytes in standard base64.
Result<std::string> read_dropped_file(const DropContext& context, std::string_view path);
// The real file behind a dropped path; it is recorded as dropped.
Result<std::string> resolve_dropped_file(const DropContext& context, std::string_view path);

}  // namespace talvex::shell
