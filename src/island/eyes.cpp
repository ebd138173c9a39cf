#include "island/eyes.h"

#include <fmt/format.h>

namespace talvex::island {

void RecordingEyes::set_enabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  calls.push_back(fmt::format("enabled {}", on));
  rest_changed();
}

void RecordingEyes::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  calls.push_back(fmt::format("visible {}", visible));
}

void RecordingEyes::set_expanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  calls.push_back(fmt::format("expanded {}", expanded));
}

void RecordingEyes::set_status(island_model::IslandStatus status) {
  if (status == status_) return;
  status_ = status;
  calls.push_back(fmt::format("status {}", island_model::raw_value(status)));
}

void RecordingEyes::set_closed(bool closed) {
  if (closed == closed_) return;
  closed_ = closed;
  calls.push_back(fmt::format("closed {}", closed));
}

void RecordingEyes::look_at(double x, double y) { calls.push_back(fmt::format("look_at {} {}", x, y)); }

void RecordingEyes::set_voice(double speaking, double listening) {
  calls.push_back(fmt::format("voice {} {}", speaking, listening));
}

}  // namespace talvex::island
