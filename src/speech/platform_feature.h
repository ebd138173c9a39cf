#pragma once
// The platform start-up feature's work: it announces the capture and speaker
// halves and starts nothing; capture starts only on command.

#include <string_view>

#include "common/log.h"
#include "common/result.h"
#include "speech/speech.h"

namespace talvex::speech {

inline constexpr const char* kPlatformFeatureTarget = "talvex_lib::features::platform_feature";
inline constexpr const char* kCaptureTarget = "talvex_lib::features::platform_feature::capture";
inline constexpr const char* kSpeakerTarget = "talvex_lib::features::platform_feature::speaker";

inline Status init_platform_feature(bool enabled, std::string_view app_name) {
  if (!enabled) {
    log::info(kPlatformFeatureTarget, "Platform feature is disabled");
    return {};
  }
  log::info(kPlatformFeatureTarget, "Initializing platform feature for {}", app_name);
  log::info(kCaptureTarget, "Capture subsystem initialized");
  log::info(kSpeakerTarget, "Speaker subsystem initialized");
  log::info(kPlatformFeatureTarget, "Platform feature initialized successfully");
  return {};
}

inline Status cleanup_platform_feature() {
  log::info(kPlatformFeatureTarget, "Cleaning up platform feature");
  log::info(kSpeakerTarget, "Cleaning up speaker subsystem...");
  if (capture_running()) stop_audio_capture();
  return {};
}

}  // namespace talvex::speech
