#pragma once
// The optional environment file named by ENV_FILE: "KEY=value" lines, applied
// to the process environment before anything reads it. Variables that are
// already set win; nothing but the split at the first "=" is interpreted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::app {

struct EnvEntry {
  std::string key;
  std::string value;
};

// The lines of valid UTF-8 text, in file order (duplicates kept).
std::vector<EnvEntry> parse_env_file(std::string_view text);

// Where ENV_FILE points: always under the parent of the working folder, so
// "/x.env" names "x.env" there too. `working_dir` empty: relative to the
// process's working folder.
std::filesystem::path env_file_path(std::string_view env_file, const std::filesystem::path& working_dir = {});

// Sets each key that is absent (or not valid UTF-8) to its value, in order.
// Keys that cannot be stored (empty, or with NUL) are skipped. Returns the
// keys it set.
std::vector<std::string> apply_env_entries(const std::vector<EnvEntry>& entries);

// The whole step: nothing happens when ENV_FILE is unset or not valid UTF-8,
// or when the file is missing, unreadable or not UTF-8.
void load_env_file(const std::filesystem::path& working_dir = {});

}  // namespace talvex::app
