#include "platform/clock.h"

#include <thread>

namespace talvex::platform {

std::uint64_t SystemClock::wall_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

UptimeInstant SimulatedClock::uptime() {
  std::lock_guard lock(mutex_);
  return uptime_;
}

std::uint64_t SimulatedClock::wall_millis() {
  std::lock_guard lock(mutex_);
  return wall_;
}

void SimulatedClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  uptime_ += by;
  wall_ += static_cast<std::uint64_t>(by.count());
}

void SystemSleeper::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void SimulatedSleeper::sleep(std::chrono::milliseconds duration) {
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    callback = on_sleep_;
  }
  if (callback) callback(duration);
}

void SimulatedSleeper::on_sleep(Callback callback) {
  std::lock_guard lock(mutex_);
  on_sleep_ = std::move(callback);
}

}  // namespace talvex::platform
