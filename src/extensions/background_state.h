#pragma once
// Managed list of the backgrounds contributed by installed extensions;
// absent until the first background command loads it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/poison_lock.h"

namespace talvex::extensions {

// One image an extension contributes, in discovery order.
struct ContributedBackground {
  std::string slug;
  std::string file_name;
  std::filesystem::path path;
  bool operator==(const ContributedBackground&) const = default;
};

inline constexpr const char* kBackgroundStateNotInitialized = "background state not initialized";
inline constexpr const char* kBackgroundLockPoisoned = "poisoned lock: another task failed inside";

struct BackgroundState {
  PoisonLock<std::optional<std::vector<ContributedBackground>>> backgrounds;
};

}  // namespace talvex::extensions
