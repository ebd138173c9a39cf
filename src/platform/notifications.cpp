#include "platform/notifications.h"

namespace talvex::platform {

Status SimulatedNotifications::observe(Notification kind, std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  observers_.emplace(kind, std::move(observer));
  return {};
}

void SimulatedNotifications::post(Notification kind) {
  std::vector<std::function<void()>> targets;
  {
    std::lock_guard lock(mutex_);
    const auto [from, to] = observers_.equal_range(kind);
    for (auto it = from; it != to; ++it) targets.push_back(it->second);
  }
  for (const auto& o : targets) o();
}

std::size_t SimulatedNotifications::observers(Notification kind) const {
  std::lock_guard lock(mutex_);
  return observers_.count(kind);
}

}  // namespace talvex::platform
