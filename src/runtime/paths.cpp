#include "runtime/paths.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace talvex::runtime {

namespace fs = std::filesystem;

Paths::Paths(std::string identifier, std::optional<fs::path> root, fs::path resource_dir)
    : identifier_(std::move(identifier)), root_(std::move(root)), resource_dir_(std::move(resource_dir)) {}

Result<fs::path> Paths::home_dir() const {
  if (root_) return *root_ / "home";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return fail("unknown path: no home folder");
}

Result<fs::path> Paths::xdg(const char* variable, const char* fallback_under_home) const {
  if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value) / identifier_;
  }
  TALVEX_TRY_ASSIGN(auto home, home_dir());
  return home / fallback_under_home / identifier_;
}

Result<fs::path> Paths::app_data_dir() const {
  if (root_) return *root_ / "data";
  return xdg("XDG_DATA_HOME", ".local/share");
}

Result<fs::path> Paths::app_cache_dir() const {
  if (root_) return *root_ / "cache";
  return xdg("XDG_CACHE_HOME", ".cache");
}

Result<fs::path> Paths::app_config_dir() const {
  if (root_) return *root_ / "config";
  return xdg("XDG_CONFIG_HOME", ".config");
}

Result<fs::path> Paths::resource_dir() const {
  if (!resource_dir_.empty()) return resource_dir_;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("unknown path: " + ec.message());
  return exe.parent_path();
}

}  // namespace talvex::runtime
