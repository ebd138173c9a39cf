#pragma once
// Where the application keeps its files, for one bundle identifier: the XDG
// folders on Linux, or everything under one root when a root is given (tests,
// portable runs).

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace talvex::runtime {

class Paths {
 public:
  // root: when set, data/cache/config live in <root>/data, <root>/cache and
  // <root>/config, and home is <root>/home.
  Paths(std::string identifier, std::optional<std::filesystem::path> root = std::nullopt,
        std::filesystem::path resource_dir = {});

  const std::string& identifier() const { return identifier_; }
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_cache_dir() const;
  Result<std::filesystem::path> app_config_dir() const;
  Result<std::filesystem::path> resource_dir() const;
  Result<std::filesystem::path> home_dir() const;

 private:
  Result<std::filesystem::path> xdg(const char* variable, const char* fallback_under_home) const;

  std::string identifier_;
  std::optional<std::filesystem::path> root_;
  std::filesystem::path resource_dir_;
};

}  // namespace talvex::runtime
