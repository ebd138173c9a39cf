#pragma once
// Managed list of the backgrounds contributed by installed extensions;
// absent until the background code fills it.

#include <memory>
#include <optional>
#include <vector>

#include "common/poison_lock.h"

namespace talvex::extensions {

struct ContributedBackground;  // defined with the background commands

inline constexpr const char* kBackgroundStateNotInitialized = "background state not initialized";

struct BackgroundState {
  PoisonLock<std::optional<std::vector<std::shared_ptr<ContributedBackground>>>> backgrounds;
};

}  // namespace talvex::extensions
