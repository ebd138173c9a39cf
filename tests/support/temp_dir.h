#pragma once
// A fresh folder under the system's temporary folder, removed with
// everything in it when the test is done.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace talvex::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "talvex") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace talvex::testing
