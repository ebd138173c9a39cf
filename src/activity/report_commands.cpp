#include <chrono>
#include <memory>

#include "activity/reports.h"
#include "activity/tracker_state.h"
#include "commands/later.h"
#include "commands/registry.h"

namespace talvex::activity {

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
  TALVEX_TRY(commands::register_blocking(
      registry, "activity_tracker_live_state",
      [](State state) { return live_state(state->activity_dir); }, arg::state<ActivityTrackerState>("state")));
  TALVEX_TRY(commands::register_blocking(
      registry, "activity_tracker_today_summary",
      [now](State state) { return today_summary(state->activity_dir, now()); }, arg::state<ActivityTrackerState>("state")));
  TALVEX_TRY(commands::register_blocking(
      registry, "activity_tracker_last_n_minutes",
      [now](State state, std::uint64_t minutes) { return last_n_minutes(state->activity_dir, now(), minutes); },
      arg::state<ActivityTrackerState>("state"), arg::u64("minutes")));
  TALVEX_TRY(commands::register_blocking(
      registry, "activity_tracker_last_n_hours",
      [now](State state, std::uint64_t hours) { return last_n_hours(state->activity_dir, now(), hours); },
      arg::state<ActivityTrackerState>("state"), arg::u64("hours")));
  TALVEX_TRY(commands::register_blocking(
      registry, "activity_tracker_available_dates",
      [](State state) { return nlohmann::ordered_json(available_dates(state->activity_dir)); }, arg::state<ActivityTrackerState>("state")));
  return {};
}

}  // namespace talvex::activity
