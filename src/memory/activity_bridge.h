#pragma once
// The bridge from the activity tracker into the memory engine: each tick
// becomes one record of the frontmost window (with a fresh screenshot of it
// and the text recognised there, as the ambient-capture settings allow) and
// one record per alert the tick raised.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/tracker_state.h"
#include "common/result.h"
#include "memory/ambient_capture.h"
#include "memory_engine/record.h"
#include "memory_engine/voice_memory_state.h"

namespace talvex::memory {

struct ActivityRecordInput {
  std::string app;
  std::string title;
  std::optional<std::string> category;
  std::optional<std::string> screenshot_path;
  std::optional<std::string> ocr_text;
  std::uint64_t captured_ms = 0;
};

MemoryRecord activity_record(const ActivityRecordInput& input);
MemoryRecord alert_record(const activity::ActivityAlert& alert, std::uint64_t captured_ms);

// What a tick asks of the rest of the program.
struct BridgeOps {
  AmbientCapture* capture = nullptr;  // the eye, the agent fill and the settings
  std::function<bool()> privacy_mode;
  // The saved file's path for the window of this application and title.
  std::function<Result<std::string>(const std::string& app, const std::string& title, const std::string& turn_key)>
      save_window_capture;
  std::function<Result<std::string>(const std::string& path)> ocr_image_file;
  // After each activity record's store, with the capture this tick used:
  // the others are stored or were never used, and go (they are the user's
  // screen). The one kept serves the rest of its minute.
  std::function<void(const std::optional<std::string>& kept)> tidy_captures;
};

// Removes the captures in `folder` other than `kept`.
void remove_other_captures(const std::filesystem::path& folder, const std::optional<std::string>& kept);
// The process-wide controls; no privacy reader, and captures that fail until
// the program hands real ones.
BridgeOps default_bridge_ops();

// One tick; every failure is logged, nothing is reported back.
void bridge_activity_to_memory(VoiceMemoryState& state, const BridgeOps& ops,
                               const activity::ActivitySnapshot& snapshot,
                               const std::vector<activity::ActivityAlert>& alerts);

// The recorder's hook over `state`: each call returns a new task, not yet
// started, that holds its own reference to the store, the snapshot and the
// alerts until it has run.
activity::MemoryHook activity_memory_hook(std::shared_ptr<VoiceMemoryState> state,
                                          BridgeOps ops = default_bridge_ops());

}  // namespace talvex::memory
