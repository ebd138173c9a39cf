#pragma once
// Facts about on-screen windows, the hit test and signature that tell which
// window lies under a mark and whether the windows changed, the input-event
// counters, and the record of the screen kept with a capture.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "overlay/geometry.h"
#include "overlay/window_fact.h"
#include "platform/window_list.h"

namespace talvex::overlay {


// Reads the on-screen windows; an unavailable list is empty, and a
// description lacking a required value is passed over.
WindowList list_windows(platform::WindowServer& server);

// The front-most window of an ordinary layer (0 to 19) under the point that
// does not belong to `excluded_pid`.
std::optional<WindowFact> window_at(std::span<const WindowFact> windows, Point point, std::int32_t excluded_pid);

struct WindowSignatureItem {
  std::uint32_t number = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const WindowSignatureItem&, const WindowSignatureItem&) = default;
};
using WindowSignature = std::vector<WindowSignatureItem>;

// Ordinary-layer windows of other processes with their bounds rounded to
// whole points; equal signatures mean the same windows in the same places.
WindowSignature window_signature(std::span<const WindowFact> windows, std::int32_t own_pid);

struct InputCounters {
  std::uint32_t left_mouse_down = 0;
  std::uint32_t right_mouse_down = 0;
  std::uint32_t other_mouse_down = 0;
  std::uint32_t key_down = 0;
  std::uint32_t scroll_wheel = 0;
  friend bool operator==(const InputCounters&, const InputCounters&) = default;
};

InputCounters read_input_counters(platform::WindowServer& server);

struct CaptureScreen {
  std::uint32_t display_id = 0;
  Rect frame;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  // One luma byte per pixel, row after row.
  std::vector<std::uint8_t> gray;
};

struct CaptureScene {
  WindowList windows;
  std::vector<CaptureScreen> screens;
  std::uint64_t agent_input_count = 0;
  InputCounters counters;
};

// Rec. 709 luma of one pixel, rounded to the nearest byte.
std::uint8_t luma709(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Reduces RGBA pixels (four bytes each, alpha ignored) to luma bytes; a
// trailing partial pixel is ignored.
std::vector<std::uint8_t> rgba_to_gray(std::span<const std::uint8_t> rgba);

}  // namespace talvex::overlay
