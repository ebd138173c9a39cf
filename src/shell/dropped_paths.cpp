#include "shell/dropped_paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace talvex::shell {
namespace {

// Never destroyed: drops may arrive while the process exits.
std::mutex& registry_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

DroppedPaths& registry() {
  static auto* r = new DroppedPaths;
  return *r;
}

}  // namespace

std::filesystem::path normalize_dropped_path(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::filesystem::path out = path.root_path();
  for (const auto& part : parts) out /= part;
  return out;
}

DroppedPathsLock::DroppedPathsLock() : lock_(registry_mutex()), registry_(&registry()) {}

void remember_dropped_path(DroppedPaths& registry, std::string_view text) {
  const std::filesystem::path path(text);
  if (text.empty() || !path.is_absolute()) return;
  DroppedPathEntry entry;
  entry.normalized = normalize_dropped_path(path);
  std::error_code ec;
  if (auto canonical = std::filesystem::canonical(path, ec); !ec) entry.resolved = std::move(canonical);
  std::erase(registry.entries, entry);
  registry.entries.push_back(std::move(entry));
  while (registry.entries.size() > kMaxDroppedPaths) registry.entries.pop_front();
}

}  // namespace talvex::shell
