#pragma once
// The web UI's access to the ambient-capture settings: read them, change
// some of them, and read them with the effective eye-awake state.

#include <string>

#include "common/json_write.h"
#include "common/result.h"
#include "memory/ambient_capture.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::memory {

inline constexpr std::uint64_t kMaxOcrCharsCap = 8000;

// {"screenshotEnabled":…,"ocrEnabled":…,"maxOcrChars":…}
void write_capture_settings(json::Writer& out, const AmbientCaptureSettings& settings);

// A change asked for; an absent field keeps its value.
struct CaptureSettingsChange {
  std::optional<bool> screenshotEnabled;
  std::optional<bool> ocrEnabled;
  std::optional<std::uint64_t> maxOcrChars;
};

// Applies the change (maxOcrChars capped at 8000), stores it unless the lock
// is poisoned, always persists it, and answers the new settings.
AmbientCaptureSettings set_capture_settings(AmbientCapture& capture, const CaptureSettingsChange& change);

// get_ambient_capture_settings, set_ambient_capture_settings and
// get_ambient_capture_status.
Status register_capture_settings_commands(commands::Registry& registry, AmbientCapture& capture = ambient_capture());

}  // namespace talvex::memory
