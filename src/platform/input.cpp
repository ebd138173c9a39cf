#include "platform/input.h"

namespace talvex::platform {

Status SimulatedInput::add_global_monitor(std::uint64_t mask, GlobalMonitor handler) {
  std::lock_guard lock(mutex_);
  monitors_.push_back({true, mask, std::move(handler), {}});
  return {};
}

Status SimulatedInput::add_local_monitor(std::uint64_t mask, LocalMonitor handler) {
  std::lock_guard lock(mutex_);
  monitors_.push_back({false, mask, {}, std::move(handler)});
  return {};
}

Result<ScreenPoint> SimulatedInput::pointer_location() {
  std::lock_guard lock(mutex_);
  if (pointer_failure_) return fail(*pointer_failure_);
  return pointer_;
}

Result<std::uint32_t> SimulatedInput::pressed_buttons() {
  std::lock_guard lock(mutex_);
  if (pointer_failure_) return fail(*pointer_failure_);
  return buttons_;
}

void SimulatedInput::set_pointer(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  pointer_ = point;
}

void SimulatedInput::set_buttons(std::uint32_t buttons) {
  std::lock_guard lock(mutex_);
  buttons_ = buttons;
}

void SimulatedInput::fail_pointer(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  pointer_failure_ = std::move(error);
}

void SimulatedInput::inject(const InputEvent& event, bool own_app) {
  {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(event, own_app);
    // Injected from inside a handler: the outer delivery takes it next.
    if (delivering_) return;
    delivering_ = true;
  }
  while (true) {
    std::pair<InputEvent, bool> next;
    std::vector<Monitor> targets;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        delivering_ = false;
        return;
      }
      next = pending_.front();
      pending_.pop_front();
      for (const auto& m : monitors_) {
        if (m.global != next.second && (m.mask & event_mask(next.first.type))) targets.push_back(m);
      }
    }
    for (const auto& m : targets) {
      if (m.global) {
        m.on_global(next.first);
      } else {
        (void)m.on_local(next.first);
      }
    }
  }
}

std::vector<InstalledMonitor> SimulatedInput::installed() const {
  std::lock_guard lock(mutex_);
  std::vector<InstalledMonitor> out;
  for (const auto& m : monitors_) out.push_back({m.global, m.mask});
  return out;
}

}  // namespace talvex::platform
