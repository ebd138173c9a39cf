#include "platform/idle_time.h"

#include <limits>

// Before Xlib, which defines Status as a macro.
#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace talvex::platform {

double SimulatedIdleTime::seconds_since_input() {
  std::lock_guard lock(mutex_);
  return seconds_;
}

void SimulatedIdleTime::set(double seconds) {
  std::lock_guard lock(mutex_);
  seconds_ = seconds;
}

namespace {

constexpr double kUnknown = std::numeric_limits<double>::infinity();

class X11IdleTime final : public IdleTime {
 public:
  double seconds_since_input() override {
    std::lock_guard lock(mutex_);
    if (!tried_) {
      tried_ = true;
      auto opened = x11::Connection::open("");
      if (opened.ok()) {
        int event_base = 0, error_base = 0;
        if (XScreenSaverQueryExtension((*opened)->display(), &event_base, &error_base)) {
          connection_ = std::move(*opened);
        }
      }
    }
    if (!connection_) return kUnknown;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return kUnknown;
    double seconds = kUnknown;
    if (XScreenSaverQueryInfo(connection_->display(), connection_->root(), info) && !connection_->take_error()) {
      seconds = static_cast<double>(info->idle) / 1000.0;
    }
    XFree(info);
    return seconds;
  }

 private:
  std::mutex mutex_;
  bool tried_ = false;
  std::unique_ptr<x11::Connection> connection_;
};

}  // namespace

std::unique_ptr<IdleTime> make_x11_idle_time() { return std::make_unique<X11IdleTime>(); }

}  // namespace talvex::platform
