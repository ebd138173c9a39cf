#pragma once
// Small file helpers for tests that lay out folders.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace talvex::testing {

// Writes `content` to `path`, making the folders above it.
inline void write_text(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether a file of the web views' local storage under `root` holds `text`
// (kept as UTF-16, low byte first).
inline bool web_storage_holds(const std::filesystem::path& root, const std::u16string& text) {
  namespace fs = std::filesystem;
  std::string bytes;
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->path().parent_path().filename() != "localstorage") continue;
    if (read_text(it->path()).find(bytes) != std::string::npos) return true;
  }
  return false;
}

}  // namespace talvex::testing
