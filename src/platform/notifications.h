#pragma once
// Application notifications observed on the main thread: the application
// resigning active, and the screens' parameters changing.

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

enum class Notification { ResignActive, ScreenParametersChanged };

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual Status observe(Notification kind, std::function<void()> observer) = 0;
};

// Observers are called, in registration order, by whoever posts (tests, the
// simulated screens on a change).
class SimulatedNotifications final : public Notifications {
 public:
  Status observe(Notification kind, std::function<void()> observer) override;
  void post(Notification kind);
  std::size_t observers(Notification kind) const;

 private:
  mutable std::mutex mutex_;
  std::multimap<Notification, std::function<void()>> observers_;
};

// X11 under GDK's default display: calls `resigned` on the main thread each
// time the desktop's active window (_NET_ACTIVE_WINDOW of the root, kept by
// the window manager) moves from a window of this process to one that is
// not, or to none. False, and nothing watched, without an X11 display.
bool watch_x11_focus_loss(std::function<void()> resigned);

}  // namespace talvex::platform
