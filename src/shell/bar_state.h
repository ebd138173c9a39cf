#pragma once
// The bar's process-wide state: its interface flags (atomics, read and
// written whole without a lock, since the auto-hide thread and the dispatch
// read them off the main thread) and the position a moveable bar was put at
// (behind its own lock).

#include <atomic>
#include <cstdint>

#include "common/poison_lock.h"

namespace talvex::shell {

struct BarUiFlags {
  std::atomic<bool> moveable{false};
  std::atomic<bool> popover_expanded{false};
  std::atomic<bool> eye_view_tall{false};
  std::atomic<bool> first_run_overlay{false};
  std::atomic<bool> first_run_modal{false};
  std::atomic<bool> loaded_once{false};
  std::atomic<bool> notch_style{true};
  std::atomic<float> origin_ratio{0.5f};
  // Wall-clock milliseconds since the Unix epoch.
  std::atomic<std::uint64_t> last_show_ms{0};
  std::atomic<std::uint64_t> last_resync_ms{0};

  // Back to the start values (tests).
  void reset();
};

BarUiFlags& bar_ui_flags();

// The window's outer position in physical pixels, top-left origin.
struct MovedBarPosition {
  bool has_position = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

PoisonLock<MovedBarPosition>& moved_bar_position();
// The record, empty when its lock is poisoned.
MovedBarPosition read_moved_bar_position();
void store_moved_bar_position(MovedBarPosition position);

}  // namespace talvex::shell
