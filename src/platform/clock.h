#pragma once
// Time as the shell reads it: monotonic uptime instants for debounces (the
// clock that stands still while the machine sleeps), wall-clock milliseconds
// since the Unix epoch for show times, and a sleeper for timed waits. The
// simulated ones are driven by tests: the clock moves only when told, and the
// sleeper calls back into the test at each sleep, then returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace talvex::platform {

using UptimeInstant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual UptimeInstant uptime() = 0;
  // 0 before the epoch.
  virtual std::uint64_t wall_millis() = 0;
};

class SystemClock final : public Clock {
 public:
  UptimeInstant uptime() override { return std::chrono::steady_clock::now(); }
  std::uint64_t wall_millis() override;
};

class SimulatedClock final : public Clock {
 public:
  explicit SimulatedClock(std::uint64_t wall_millis = 1'700'000'000'000ull) : wall_(wall_millis) {}
  UptimeInstant uptime() override;
  std::uint64_t wall_millis() override;
  // Moves both clocks.
  void advance(std::chrono::milliseconds by);

 private:
  std::mutex mutex_;
  UptimeInstant uptime_{std::chrono::hours(1)};
  std::uint64_t wall_;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class SystemSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds duration) override;
};

class SimulatedSleeper final : public Sleeper {
 public:
  using Callback = std::function<void(std::chrono::milliseconds)>;
  explicit SimulatedSleeper(Callback on_sleep = {}) : on_sleep_(std::move(on_sleep)) {}
  void sleep(std::chrono::milliseconds duration) override;
  void on_sleep(Callback callback);

 private:
  std::mutex mutex_;
  Callback on_sleep_;
};

}  // namespace talvex::platform
