#pragma once
// A scratch folder for a fuzz target that works on files: made fresh once
// per process, removed at exit.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace talvex::fuzz {

struct Scratch {
  std::filesystem::path path;
  explicit Scratch(const std::string& name)
      : path(std::filesystem::temp_directory_path() / ("talvex-fuzz-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace talvex::fuzz
