#pragma once
// Managed state of the overlay commands: one shared record behind one lock,
// created empty. The lock is held only for short reads and writes, never
// across window operations, emits, file or screen work.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/poison_lock.h"
#include "overlay/displays.h"
#include "overlay/geometry.h"
#include "overlay/window_fact.h"

namespace talvex::overlay {

// The batches of one turn, as kept on disk.
struct Drawing {
  std::uint32_t version = 1;
  std::string id;
  std::string turn_id;
  std::uint64_t created_ms = 0;
  std::vector<nlohmann::json> batches;
  WindowList windows;
};

struct CaptureScene;

// Shared with draws that name its id, so a later capture leaves them intact.
struct LastCapture {
  std::uint64_t id = 0;
  std::shared_ptr<const CaptureScene> scene;
};

struct LastReplay {
  std::string id;
  std::size_t step = 0;
};

struct VisualOverlayRecord {
  std::vector<OverlayDisplay> displays;
  std::map<std::string, Rect> window_frames;
  std::set<std::string> ready_labels;
  std::set<std::string> idle_labels;
  // Window-local points.
  std::map<std::string, std::vector<Rect>> interactive_regions;
  // What is drawn: each batch with the sequence it was shown under, oldest first.
  std::vector<std::pair<nlohmann::json, std::uint64_t>> shown_batches;
  // The last `ink` and `sounds` any batch carried.
  std::optional<nlohmann::json> carried_ink;
  std::optional<nlohmann::json> carried_sounds;
  std::optional<Drawing> current_drawing;
  std::optional<LastReplay> last_replay;
  std::optional<LastCapture> last_capture;
  std::uint64_t capture_counter = 0;
  std::uint64_t sequence = 0;
  bool tracker_running = false;
  bool escape_registered = false;
};

using OverlayRecordLock = PoisonLock<VisualOverlayRecord>;

struct VisualOverlayState {
  std::shared_ptr<OverlayRecordLock> record = std::make_shared<OverlayRecordLock>();
};

}  // namespace talvex::overlay
