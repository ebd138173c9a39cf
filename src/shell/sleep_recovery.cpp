#include "shell/sleep_recovery.h"

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "platform/sleep_signal.h"
#include "runtime/services.h"

namespace talvex::shell {
namespace {

using namespace std::chrono;

constexpr const char* kSleepRecoveryTarget = "talvex_lib::sleep_recovery";
constexpr seconds kWakeGap{35};
constexpr seconds kStreamSettle{15};
constexpr seconds kCooldown{60};

struct AgentWatchState {
  AgentWatch watch;
};

// Wakes the watchdog's wait early.
struct ResumeSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool resumed = false;
  bool stopping = false;
};

std::shared_ptr<ResumeSignal> resume_signal(runtime::App& app) {
  app.manage(std::make_shared<ResumeSignal>());
  return app.try_state<ResumeSignal>();
}

void send(runtime::App& app, const char* event, const nlohmann::json& payload) {
  (void)app.events().emit(event, payload);
}

}  // namespace

SleepRecoveryWatchdog::SleepRecoveryWatchdog(runtime::App& app, AgentWatch agent, WallClock::time_point wall_now)
    : app_(app), agent_(std::move(agent)), last_wall_(wall_now) {}

bool SleepRecoveryWatchdog::recently_restarted(Monotonic::time_point now) const {
  return last_restart_ && duration_cast<seconds>(now - *last_restart_) < kCooldown;
}

void SleepRecoveryWatchdog::restart(Monotonic::time_point now) {
  if (agent_.restart) agent_.restart();
  last_restart_ = now;
}

void SleepRecoveryWatchdog::tick(WallClock::time_point wall_now, Monotonic::time_point now) {
  const auto gap = wall_now > last_wall_ ? duration_cast<seconds>(wall_now - last_wall_) : seconds(0);
  last_wall_ = wall_now;
  if (gap > kWakeGap) {
    const std::uint64_t slept = static_cast<std::uint64_t>((gap - kWakeTick).count());
    log::info(kSleepRecoveryTarget, "[sleep-recovery] system wake detected (~{}s asleep)", slept);
    wake_ = now;
    const auto since_epoch = duration_cast<milliseconds>(wall_now.time_since_epoch()).count();
    wake_wall_ms_ = since_epoch < 0 ? 0 : since_epoch;
    send(app_, "system-woke", {{"slept_secs", slept}});
  }

  const auto agent = agent_.read ? agent_.read() : std::nullopt;
  if (!agent) return;

  using P = AgentWatch::Process;
  const bool gone = agent->status == AgentWatch::Status::Running && agent->process != P::Alive;
  if (gone) {
    if (recently_restarted(now)) {
      log::warn(kSleepRecoveryTarget, "[sleep-recovery] hexarn exited but restart cooldown active");
    } else {
      log::warn(kSleepRecoveryTarget, "[sleep-recovery] hexarn exited unexpectedly \u2014 restarting");
      restart(now);
      send(app_, "hexarn-restarted", {{"reason", "process_exited"}});
    }
    wake_.reset();
    return;
  }
  if (!wake_) return;
  if (duration_cast<seconds>(now - *wake_) < kStreamSettle) return;
  if (agent->streaming && agent->last_stream_event_ms < wake_wall_ms_) {
    if (recently_restarted(now)) {
      log::warn(kSleepRecoveryTarget, "[sleep-recovery] stream stalled after wake but restart cooldown active");
    } else {
      log::warn(kSleepRecoveryTarget, "[sleep-recovery] active stream got no events since before sleep \u2014 restarting hexarn");
      restart(now);
      send(app_, "hexarn-stream-interrupted", {{"reason", "stream_stalled_after_wake"}});
      send(app_, "hexarn-restarted", {{"reason", "system_sleep"}});
    }
  }
  wake_.reset();
}

void install_agent_watch(runtime::App& app, AgentWatch watch) {
  app.manage(std::make_shared<AgentWatchState>(AgentWatchState{std::move(watch)}));
}

void notify_system_resumed(runtime::App& app) {
  auto signal = resume_signal(app);
  {
    std::lock_guard lock(signal->mutex);
    signal->resumed = true;
  }
  signal->cv.notify_all();
}

void sleep_recovery_watchdog(runtime::App& app, runtime::ServiceContext& service) {
  sleep_recovery_watchdog(app, service, kWakeTick);
}

void sleep_recovery_watchdog(runtime::App& app, runtime::ServiceContext& service, milliseconds period) {
  auto signal = resume_signal(app);
  service.on_stop([signal] {
    {
      std::lock_guard lock(signal->mutex);
      signal->stopping = true;
    }
    signal->cv.notify_all();
  });
  // Read through the state each tick: the program may bind the agent later.
  AgentWatch agent;
  agent.read = [&app]() -> std::optional<AgentWatch::Snapshot> {
    auto state = app.try_state<AgentWatchState>();
    if (!state || !state->watch.read) return std::nullopt;
    return state->watch.read();
  };
  agent.restart = [&app] {
    if (auto state = app.try_state<AgentWatchState>(); state && state->watch.restart) state->watch.restart();
  };
  SleepRecoveryWatchdog watchdog(app, std::move(agent), system_clock::now());
  log::info(kSleepRecoveryTarget, "[sleep-recovery] watchdog started (tick {}s)", kWakeTick.count());
  while (true) {
    watchdog.tick(system_clock::now(), steady_clock::now());
    std::unique_lock lock(signal->mutex);
    signal->cv.wait_for(lock, period, [&] { return signal->resumed || signal->stopping; });
    if (signal->stopping) return;
    signal->resumed = false;
  }
}

void listen_for_wake(runtime::App& app, runtime::ServiceContext& service, std::shared_ptr<platform::SleepSignal> signal) {
  service.on_stop([signal] { signal->stop(); });
  auto listened = signal->listen(
      [&app](platform::SleepChange change) {
        if (change == platform::SleepChange::Woke) notify_system_resumed(app);
      },
      {});
  // Without it the wall clock's jump still shows the wake, a tick later.
  if (!listened.ok()) log::debug(kSleepRecoveryTarget, "[sleep-recovery] no sleep signal: {}", listened.error());
}

}  // namespace talvex::shell
