#pragma once
// The screenshot timer: a picture of the primary monitor at a steady pace,
// optionally spread at random, sent to the pages as
// "screenshot-timer://capture".

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "activity/screenshot_timer_state.h"
#include "common/result.h"

namespace talvex::commands {
class Registry;
}
namespace talvex::runtime {
class Services;
}

namespace talvex::activity {

inline constexpr std::uint64_t kMinTimerIntervalSecs = 10;

// The wait before the next picture: the interval, times 0.8 + 0.4 r with r
// from the wall clock's sub-second nanoseconds when jitter is on (0.8 before
// the epoch), truncated to milliseconds.
std::chrono::milliseconds timer_delay(std::uint64_t interval_secs, bool jitter, std::int64_t wall_ns);

struct TimerLoopEnv {
  std::function<Result<std::string>()> capture;  // the primary monitor's JPEG data URL
  std::function<Status(const std::string& data, std::uint64_t timestamp_ms, std::uint64_t interval_secs)> emit;
  std::function<std::int64_t()> wall_ns;
  std::function<bool()> privacy_on;
};

// Runs until `wait` answers false (asked to stop), which it also checks
// after each capture, so a stopped loop emits nothing more.
void screenshot_timer_loop(const TimerLoopEnv& env, std::uint64_t interval_secs, bool jitter,
                           const std::function<bool(std::chrono::milliseconds)>& wait,
                           const std::function<bool()>& stopped);

std::string timer_status_json(const ScreenshotTimerFields& fields);

Result<std::string> start_screenshot_timer(runtime::Services& services, ScreenshotTimerState& state,
                                           std::shared_ptr<const TimerLoopEnv> env, std::uint64_t interval_secs,
                                           bool jitter);
Result<std::string> stop_screenshot_timer(ScreenshotTimerState& state);
Result<std::string> screenshot_timer_status(ScreenshotTimerState& state);

}  // namespace talvex::activity
