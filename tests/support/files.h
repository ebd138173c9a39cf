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

}  // namespace talvex::testing
