#pragma once
// Wake-from-sleep recovery: a tick every 5 s notices a wake from a jump of
// the wall clock, tells the web UI, and restarts the agent tool when its
// process has gone or a reply streaming across the sleep got no events since.
// A 60 s cooldown keeps it from restarting the agent in a loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/app.h"

namespace talvex::runtime {
class ServiceContext;
}
namespace talvex::platform {
class SleepSignal;
}

namespace talvex::shell {

inline constexpr std::chrono::seconds kWakeTick{5};

// What the watchdog reads of the agent; the program binds it.
struct AgentWatch {
  enum class Status { Stopped, Downloading, Starting, Running, Error };
  enum class Process { None, Alive, Exited, Unreadable };
  struct Snapshot {
    Status status = Status::Stopped;
    Process process = Process::None;
    bool streaming = false;
    std::int64_t last_stream_event_ms = 0;  // wall clock
  };
  // None while the agent's state is not registered.
  std::function<std::optional<Snapshot>()> read;
  // Stops and starts the agent; blocks until done.
  std::function<void()> restart;
};

class SleepRecoveryWatchdog {
 public:
  using WallClock = std::chrono::system_clock;
  using Monotonic = std::chrono::steady_clock;

  SleepRecoveryWatchdog(runtime::App& app, AgentWatch agent, WallClock::time_point wall_now);

  void tick(WallClock::time_point wall_now, Monotonic::time_point now);

 private:
  bool recently_restarted(Monotonic::time_point now) const;
  void restart(Monotonic::time_point now);

  runtime::App& app_;
  AgentWatch agent_;
  WallClock::time_point last_wall_;
  std::optional<Monotonic::time_point> wake_;
  std::int64_t wake_wall_ms_ = 0;
  std::optional<Monotonic::time_point> last_restart_;
};

// Binds how the watchdog reads and restarts the agent (the program does,
// at assembly); until then it only notices wakes.
void install_agent_watch(runtime::App& app, AgentWatch watch);

// Service: ticks every 5 s (tests pass `period`) for the life of the
// process; a tick comes at once when `notify_system_resumed` is called (the
// system reports the end of a sleep).
void sleep_recovery_watchdog(runtime::App& app, runtime::ServiceContext& service);
void sleep_recovery_watchdog(runtime::App& app, runtime::ServiceContext& service, std::chrono::milliseconds period);
void notify_system_resumed(runtime::App& app);

// Service: hands each end of sleep the system reports to
// `notify_system_resumed`; ends when the signal cannot be listened to.
void listen_for_wake(runtime::App& app, runtime::ServiceContext& service, std::shared_ptr<platform::SleepSignal> signal);

}  // namespace talvex::shell
