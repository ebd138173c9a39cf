#pragma once
// The overlay's screen capture: every display photographed, handed to the
// web UI as scaled JPEG data URLs, and recorded as the scene a later draw
// is re-checked against.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "overlay/displays.h"
#include "overlay/visual_overlay_state.h"
#include "overlay/windows.h"
#include "platform/screen_source.h"

namespace talvex::overlay {

struct OverlayProgram;

inline constexpr std::uint32_t kDefaultMaxEdge = 1280;

struct CaptureParts {
  std::function<InputCounters()> counters;
  std::function<std::uint64_t()> agent_inputs;
  std::function<WindowList()> windows;
  std::function<Result<std::vector<OverlayDisplay>, std::string>()> displays;
  // Bottom-left points; none without a reading.
  std::function<std::optional<Point>()> pointer;
  std::function<Result<platform::RgbaImage>(std::uint32_t display_id)> picture;
};

struct CaptureResult {
  std::vector<nlohmann::ordered_json> records;  // without the capture id
  std::vector<OverlayDisplay> displays;       // in capture order
  CaptureScene scene;
};

// Over the program's screens and the input devices (defined with the program).
CaptureParts capture_parts(const OverlayProgram& program);

// 1280 when absent, else clamped to 320..2560.
std::uint32_t capture_max_edge(std::optional<std::uint32_t> given);
// Displays holding the pointer first, then the primary, then by x, then by y.
std::vector<OverlayDisplay> screen_capture_order(std::vector<OverlayDisplay> displays, std::optional<Point> pointer);
// The size after scaling the longer edge down to `max_edge`, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_edge);
// Triangle (bilinear) resize.
platform::RgbaImage resize_triangle(const platform::RgbaImage& image, std::uint32_t width, std::uint32_t height);
Result<std::string, std::string> encode_jpeg80(const platform::RgbaImage& image);

Result<CaptureResult, std::string> capture_screens(const CaptureParts& parts, std::uint32_t max_edge);

// The command's work after the job: stores the capture under a new id and
// answers the records; privacy answers [] and forgets the last capture.
nlohmann::ordered_json store_capture(OverlayRecordLock& state, CaptureResult result);

}  // namespace talvex::overlay
