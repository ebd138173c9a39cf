#include "activity/screenshot_timer.h"

#include <algorithm>

#include "common/json_write.h"
#include "common/log.h"
#include "runtime/services.h"

namespace talvex::activity {
namespace {

constexpr std::string_view kScreenshotTimerTarget = "talvex_lib::features::platform_feature::screenshot_timer";
constexpr std::string_view kTimerPoisoned = "lock: poisoned lock: another task failed inside";

}  // namespace

std::chrono::milliseconds timer_delay(std::uint64_t interval_secs, bool jitter, std::int64_t wall_ns) {
  double factor = 1.0;
  if (jitter) {
    factor = 0.8;
    if (wall_ns >= 0) {
      const std::int64_t sub = wall_ns % 1'000'000'000;
      factor = 0.8 + 0.4 * (static_cast<double>(sub % 1'000'000) / 1'000'000.0);
    }
  }
  const double ms = static_cast<double>(interval_secs) * factor * 1000.0;
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

void screenshot_timer_loop(const TimerLoopEnv& env, std::uint64_t interval_secs, bool jitter,
                           const std::function<bool(std::chrono::milliseconds)>& wait,
                           const std::function<bool()>& stopped) {
  for (;;) {
    if (!wait(timer_delay(interval_secs, jitter, env.wall_ns()))) {
      log::info(kScreenshotTimerTarget, "Screenshot timer cancelled");
      return;
    }
    if (env.privacy_on && env.privacy_on()) {
      log::debug(kScreenshotTimerTarget, "Screenshot timer: privacy mode is on, no picture");
      continue;
    }
    auto data = env.capture();
    if (stopped()) {
      log::info(kScreenshotTimerTarget, "Screenshot timer cancelled");
      return;
    }
    if (!data.ok()) {
      log::warn(kScreenshotTimerTarget, "Timer capture failed: {}", data.error());
      continue;
    }
    const std::int64_t ns = env.wall_ns();
    const std::uint64_t ms = ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000);
    if (auto sent = env.emit(*data, ms, interval_secs); !sent.ok()) {
      log::warn(kScreenshotTimerTarget, "Failed to emit timer screenshot: {}", sent.error());
    }
  }
}

std::string timer_status_json(const ScreenshotTimerFields& fields) {
  json::Writer w;
  w.begin_object();
  w.key("running").boolean(fields.running);
  w.key("interval_secs").u64(fields.interval_secs);
  w.key("jitter").boolean(fields.jitter);
  w.end_object();
  return w.take();
}

Result<std::string> start_screenshot_timer(runtime::Services& services, ScreenshotTimerState& state,
                                           std::shared_ptr<const TimerLoopEnv> env, std::uint64_t interval_secs,
                                           bool jitter) {
  const std::uint64_t interval = std::max(interval_secs, kMinTimerIntervalSecs);
  std::function<void()> old;
  {
    auto fields = state.fields.lock();
    if (!fields) return fail(std::string(kTimerPoisoned));
    old = std::exchange((*fields)->stop, nullptr);
    (*fields)->interval_secs = interval;
    (*fields)->jitter = jitter;
  }
  if (old) old();

  const std::uint64_t number = ++state.loops_started;
  const std::string name = "screenshot-timer-" + std::to_string(number);
  Status started = services.start(name, [env, interval, jitter](runtime::ServiceContext& context) {
    screenshot_timer_loop(
        *env, interval, jitter, [&context](std::chrono::milliseconds d) { return context.wait_for(d); },
        [&context] { return context.stopping(); });
  });
  if (!started.ok()) return fail(std::move(started).error());

  ScreenshotTimerFields snapshot;
  {
    auto fields = state.fields.lock();
    if (!fields) return fail(std::string(kTimerPoisoned));
    (*fields)->stop = [&services, name] { services.stop(name, std::chrono::milliseconds(0)); };
    (*fields)->running = true;
    snapshot = ScreenshotTimerFields{{}, (*fields)->interval_secs, (*fields)->jitter, true};
  }
  log::info(kScreenshotTimerTarget, "Screenshot timer started: interval_secs={}, jitter={}", interval, jitter);
  return timer_status_json(snapshot);
}

Result<std::string> stop_screenshot_timer(ScreenshotTimerState& state) {
  std::function<void()> old;
  ScreenshotTimerFields snapshot;
  {
    auto fields = state.fields.lock();
    if (!fields) return fail(std::string(kTimerPoisoned));
    old = std::exchange((*fields)->stop, nullptr);
    (*fields)->running = false;
    snapshot = ScreenshotTimerFields{{}, (*fields)->interval_secs, (*fields)->jitter, false};
  }
  if (old) old();
  log::info(kScreenshotTimerTarget, "Screenshot timer stopped");
  return timer_status_json(snapshot);
}

Result<std::string> screenshot_timer_status(ScreenshotTimerState& state) {
  auto fields = state.fields.lock();
  if (!fields) return fail(std::string(kTimerPoisoned));
  return timer_status_json(ScreenshotTimerFields{{}, (*fields)->interval_secs, (*fields)->jitter, (*fields)->running});
}

}  // namespace talvex::activity
