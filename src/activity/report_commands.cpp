#include <chrono>
#include <memory>

#include "activity/reports.h"
#include "activity/tracker_state.h"
#include "commands/registry.h"
#include "runtime/app.h"

namespace talvex::activity {
namespace {

// Runs a report on the blocking pool and waits for it.
template <typename F>
auto on_pool(runtime::App& app, F work) {
  return runtime::Tasks::block_on(app.tasks().spawn_blocking(std::move(work)));
}

}  // namespace

ReportInstant system_report_now() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000, rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return {secs, rest};
}

Status register_report_commands(commands::Registry& registry, std::function<ReportInstant()> now) {
  namespace arg = commands::arg;
  using State = std::shared_ptr<ActivityTrackerState>;
  TALVEX_TRY(registry.async(
      "activity_tracker_live_state",
      [](runtime::App& app, State state) { return on_pool(app, [state] { return live_state(state->activity_dir); }); },
      arg::app(), arg::state<ActivityTrackerState>("state")));
  TALVEX_TRY(registry.async(
      "activity_tracker_today_summary",
      [now](runtime::App& app, State state) {
        const ReportInstant at = now();
        return on_pool(app, [state, at] { return today_summary(state->activity_dir, at); });
      },
      arg::app(), arg::state<ActivityTrackerState>("state")));
  TALVEX_TRY(registry.async(
      "activity_tracker_last_n_minutes",
      [now](runtime::App& app, State state, std::uint64_t minutes) {
        const ReportInstant at = now();
        return on_pool(app, [state, at, minutes] { return last_n_minutes(state->activity_dir, at, minutes); });
      },
      arg::app(), arg::state<ActivityTrackerState>("state"), arg::u64("minutes")));
  TALVEX_TRY(registry.async(
      "activity_tracker_last_n_hours",
      [now](runtime::App& app, State state, std::uint64_t hours) {
        const ReportInstant at = now();
        return on_pool(app, [state, at, hours] { return last_n_hours(state->activity_dir, at, hours); });
      },
      arg::app(), arg::state<ActivityTrackerState>("state"), arg::u64("hours")));
  TALVEX_TRY(registry.async(
      "activity_tracker_available_dates",
      [](runtime::App& app, State state) {
        auto dates = on_pool(app, [state] { return available_dates(state->activity_dir); });
        return nlohmann::ordered_json(dates);
      },
      arg::app(), arg::state<ActivityTrackerState>("state")));
  return {};
}

}  // namespace talvex::activity
