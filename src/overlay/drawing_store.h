#pragma once
// The drawing store: the batches of one agent turn kept as one drawing in
// `overlay-drawings/<id>.json`, written through `<id>.tmp` and a rename,
// pruned to the 20 newest of the last seven days.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlay/displays.h"
#include "overlay/visual_overlay_state.h"
#include "overlay/window_fact.h"

namespace talvex::overlay {

inline constexpr std::size_t kDrawingBatchLimit = 15;
inline constexpr std::size_t kDrawingByteLimit = 0x80000;
inline constexpr std::size_t kDrawingWindowLimit = 60;
inline constexpr std::size_t kDrawingsKept = 20;
inline constexpr std::uint64_t kDrawingMaxAgeMs = 604'800'000;

// Compact JSON: version, id, turnId, createdMs, batches, windows.
std::string serialize_drawing(const Drawing& drawing);
// All six members (each window's five, or an array of them) required;
// unknown members ignored. Any version.
std::optional<Drawing> parse_drawing(std::string_view text);

// ASCII letters, digits and "-" kept, every other character "_", at most 40
// characters; "turn" when empty.
std::string turn_slug(std::string_view turn_id);
DrawingSummary summarize(const Drawing& drawing);

class DrawingStore {
 public:
  // `folder` none: the data folder is unknown, nothing is kept.
  DrawingStore(std::optional<std::filesystem::path> folder, std::function<std::uint64_t()> now_ms)
      : folder_(std::move(folder)), now_ms_(std::move(now_ms)) {}

  const std::optional<std::filesystem::path>& folder() const { return folder_; }

  // Adds the batch to the turn's drawing and writes it; failures are logged.
  void save(OverlayRecordLock& state, const nlohmann::json& batch, const WindowList& windows, bool privacy);
  // Newest first; what cannot be read is passed over.
  std::vector<Drawing> list() const;
  std::vector<DrawingSummary> summaries() const;
  // The newest without an id; none for an id with "/" or "..".
  std::optional<Drawing> load(const std::optional<std::string>& id) const;
  // Forgets the current drawing and the last replay, and removes the folder.
  void forget(OverlayRecordLock& state);

 private:
  Status write(const Drawing& drawing);
  void prune(std::uint64_t now);

  std::optional<std::filesystem::path> folder_;
  std::function<std::uint64_t()> now_ms_;
  // One save's file work at a time: a save's prune would otherwise delete
  // another's `.tmp` before its rename.
  std::mutex files_;
};

}  // namespace talvex::overlay
