#pragma once
// The window server's own face of one application window: its style mask,
// title bar, shadow, level, opacity and collection behaviour, and its frame
// in global points (origin bottom left, as `Screen` frames). Whoever hands
// one out binds it to the application's window record, so a move made
// through either is seen by both; what the desktop cannot apply stays
// recorded.

#include <cstdint>

#include "common/result.h"
#include "platform/screens.h"

namespace talvex::platform {

namespace style_mask {
inline constexpr std::uint64_t kNonactivatingPanel = 1ull << 7;
inline constexpr std::uint64_t kFullSizeContentView = 1ull << 15;
}  // namespace style_mask

namespace collection_behavior {
inline constexpr std::uint64_t kCanJoinAllSpaces = 1ull << 0;
inline constexpr std::uint64_t kStationary = 1ull << 4;
inline constexpr std::uint64_t kIgnoresCycle = 1ull << 6;
inline constexpr std::uint64_t kFullScreenAuxiliary = 1ull << 8;
}  // namespace collection_behavior

// The pop-up menu window level.
inline constexpr std::int64_t kPopUpMenuWindowLevel = 101;

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual Result<std::uint64_t> style_mask() = 0;
  virtual Status set_style_mask(std::uint64_t mask) = 0;
  virtual Status set_titlebar_appears_transparent(bool transparent) = 0;
  virtual Status set_has_shadow(bool shadow) = 0;
  virtual Status set_level(std::int64_t level) = 0;
  virtual Status set_opaque(bool opaque) = 0;
  virtual Result<std::uint64_t> collection_behavior() = 0;
  virtual Status set_collection_behavior(std::uint64_t behavior) = 0;
  virtual Result<Rect> frame() = 0;
  // Moves the window's bottom-left corner; the size stays.
  virtual Status set_frame_origin(double x, double y) = 0;
};

}  // namespace talvex::platform
