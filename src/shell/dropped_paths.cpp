#include "shell/dropped_paths.h"

#include <algorithm>
#include <system_error>

namespace talvex::shell {
namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

DroppedPaths& registry() {
  static DroppedPaths r;
  return r;
}

}  // namespace

DroppedPathsLock::DroppedPathsLock() : lock_(registry_mutex()), registry_(&registry()) {}

void remember_dropped_path(DroppedPaths& registry, std::string_view text) {
  const std::filesystem::path path(text);
  if (text.empty() || !path.is_absolute()) return;
  DroppedPathEntry entry;
  entry.normalized = path.lexically_normal();
  std::error_code ec;
  if (auto canonical = std::filesystem::canonical(path, ec); !ec) entry.resolved = std::move(canonical);
  std::erase(registry.entries, entry);
  registry.entries.push_back(std::move(entry));
  while (registry.entries.size() > kMaxDroppedPaths) registry.entries.pop_front();
}

}  // namespace talvex::shell
