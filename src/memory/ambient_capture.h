#pragma once
// The switches that decide whether, and how far, the program watches the
// screen in the background: the ambient-capture settings (kept in
// "ambient-capture.json"), the eye-awake flag the bar drives, and the
// agent-fill depth the web UI raises around agent work on the screen.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/poison_lock.h"
#include "common/result.h"

namespace talvex::memory {

struct AmbientCaptureSettings {
  bool screenshotEnabled = true;
  bool ocrEnabled = true;
  std::uint64_t maxOcrChars = 500;

  friend bool operator==(const AmbientCaptureSettings&, const AmbientCaptureSettings&) = default;
};

inline constexpr std::string_view kAmbientCaptureFileName = "ambient-capture.json";

// Reads the file form: an object with all three keys (any order, unknown keys
// skipped) or an array of exactly the three values in field order; only white
// space may follow. The error text is the JSON reader's.
Result<AmbientCaptureSettings> parse_ambient_capture_settings(std::string_view text);

// The file form: two-space indented object, keys in field order, no newline
// after the closing brace.
std::string format_ambient_capture_settings(const AmbientCaptureSettings& settings);

// One set of the controls. The program uses the process-wide one below; tests
// make their own.
class AmbientCapture {
 public:
  // A copy of the settings; the defaults when the settings lock is poisoned.
  AmbientCaptureSettings settings() const;
  // Stores a whole new value; a poisoned lock leaves the slot as it is.
  void replace_settings(const AmbientCaptureSettings& settings);
  std::optional<std::filesystem::path> settings_path() const;

  // Start-up: records the file's path and loads it. A missing file gets the
  // current settings written; a file that exists but cannot be read or parsed
  // is left alone and the defaults stay in force.
  void load(const Result<std::filesystem::path>& app_data_dir);
  // Writes the settings to the recorded path; logs every failure.
  void persist(const AmbientCaptureSettings& settings) const;

  void set_eye_awake(bool awake);
  bool eye_awake() const { return eye_awake_.load(); }
  void begin_agent_fill();
  void end_agent_fill();
  std::int32_t agent_fill_depth() const { return agent_fill_depth_.load(); }
  // Capture runs while the eye is awake or an agent fill is in progress.
  bool live() const { return eye_awake() || agent_fill_depth() > 0; }

  PoisonSharedLock<AmbientCaptureSettings>& settings_lock() { return settings_; }

 private:
  PoisonSharedLock<AmbientCaptureSettings> settings_;
  PoisonSharedLock<std::optional<std::filesystem::path>> path_;
  std::atomic<bool> eye_awake_{true};
  std::atomic<std::int32_t> agent_fill_depth_{0};
};

// The process-wide controls, created on first use.
AmbientCapture& ambient_capture();

// The operations other subsystems call, on the process-wide controls.
AmbientCaptureSettings capture_settings_get();
void replace_ambient_capture_settings(const AmbientCaptureSettings& settings);
void load_ambient_capture_settings(const Result<std::filesystem::path>& app_data_dir);
void persist_ambient_capture_settings(const AmbientCaptureSettings& settings);
void set_eye_awake(bool awake);
bool eye_awake_flag();
void begin_agent_fill();
void end_agent_fill();
std::int32_t agent_fill_depth();
bool ambient_capture_live();

}  // namespace talvex::memory
