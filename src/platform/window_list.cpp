#include "platform/window_list.h"

namespace talvex::platform {

std::optional<std::vector<WindowDescription>> SimulatedWindowServer::on_screen_windows() {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::uint32_t SimulatedWindowServer::input_event_count(InputEventType type) {
  std::lock_guard lock(mutex_);
  const auto it = counts_.find(type);
  return it == counts_.end() ? 0 : it->second;
}

void SimulatedWindowServer::set_windows(std::vector<WindowDescription> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void SimulatedWindowServer::set_unavailable() {
  std::lock_guard lock(mutex_);
  windows_.reset();
}

void SimulatedWindowServer::set_input_event_count(InputEventType type, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  counts_[type] = count;
}

void SimulatedWindowServer::record_input_event(InputEventType type) {
  std::lock_guard lock(mutex_);
  ++counts_[type];
}

}  // namespace talvex::platform
