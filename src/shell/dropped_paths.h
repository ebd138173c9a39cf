#pragma once
// The paths the user dropped onto the application's windows, most recent
// last, at most 256, kept for the life of the process. The dropped-file
// commands answer only for paths found here.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace talvex::shell {

inline constexpr std::size_t kMaxDroppedPaths = 256;

struct DroppedPathEntry {
  std::filesystem::path normalized;               // normalize_dropped_path
  std::optional<std::filesystem::path> resolved;  // canonical, none when it does not exist
  bool operator==(const DroppedPathEntry&) const = default;
};

struct DroppedPaths {
  std::deque<DroppedPathEntry> entries;  // oldest first
};

// Exclusive access to the process-wide registry while it lives.
class DroppedPathsLock {
 public:
  DroppedPathsLock();
  DroppedPaths& operator*() const { return *registry_; }
  DroppedPaths* operator->() const { return registry_; }

 private:
  std::unique_lock<std::mutex> lock_;
  DroppedPaths* registry_;
};

inline DroppedPathsLock lock_dropped_paths() { return DroppedPathsLock(); }

// Absolute, "." parts dropped, each ".." removing the part before it, no
// trailing separator; links are not followed.
std::filesystem::path normalize_dropped_path(const std::filesystem::path& path);

// Records one dropped path as the most recent entry; a relative path is
// ignored, an equal earlier entry moves to the end.
void remember_dropped_path(DroppedPaths& registry, std::string_view path);

}  // namespace talvex::shell
