#pragma once
// How long the user has left the keyboard and pointer alone. A negative or
// non-finite answer means it cannot be told, which callers count as idle.

#include <memory>
#include <mutex>

namespace talvex::platform {

class IdleTime {
 public:
  virtual ~IdleTime() = default;
  virtual double seconds_since_input() = 0;
};

class SimulatedIdleTime final : public IdleTime {
 public:
  double seconds_since_input() override;
  void set(double seconds);

 private:
  std::mutex mutex_;
  double seconds_ = 0;
};

// The X screen-saver extension's idle time over a connection of its own
// (opened at the first query); without a display or the extension every
// query answers infinity.
std::unique_ptr<IdleTime> make_x11_idle_time();

}  // namespace talvex::platform
