#include "shell/bar_state.h"

namespace talvex::shell {

void BarUiFlags::reset() {
  moveable = false;
  popover_expanded = false;
  eye_view_tall = false;
  first_run_overlay = false;
  first_run_modal = false;
  loaded_once = false;
  notch_style = true;
  origin_ratio = 0.5f;
  last_show_ms = 0;
  last_resync_ms = 0;
}

BarUiFlags& bar_ui_flags() {
  // Never destroyed: threads may still read it while the process exits.
  static auto* flags = new BarUiFlags();
  return *flags;
}

PoisonLock<MovedBarPosition>& moved_bar_position() {
  static auto* record = new PoisonLock<MovedBarPosition>();
  return *record;
}

MovedBarPosition read_moved_bar_position() {
  auto guard = moved_bar_position().lock();
  if (!guard) return {};
  return **guard;
}

void store_moved_bar_position(MovedBarPosition position) {
  if (auto guard = moved_bar_position().lock()) **guard = position;
}

}  // namespace talvex::shell
