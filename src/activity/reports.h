#pragma once
// Reports over the Markdown files of the activity folder: the live picture,
// today's log, the log of the last minutes or hours, and the days that have a
// log. They read files only, and work whether or not the tracker runs.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "common/local_time.h"
#include "common/result.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::activity {

// An instant as Unix seconds and a fraction: report ranges may reach far
// beyond a nanosecond clock's ±292 years.
struct ReportInstant {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  friend auto operator<=>(const ReportInstant&, const ReportInstant&) = default;
};

inline constexpr std::string_view kNoLiveData =
    "No live activity data available. Activity tracking may not have started yet.";

std::string live_state(const std::filesystem::path& dir);
std::string today_summary(const std::filesystem::path& dir, ReportInstant now);
// Fails with a text naming the value when the range's start cannot be
// represented as a local date and time.
Result<std::string> last_n_minutes(const std::filesystem::path& dir, ReportInstant now, std::uint64_t minutes);
Result<std::string> last_n_hours(const std::filesystem::path& dir, ReportInstant now, std::uint64_t hours);
// Dates of the day logs, newest first; nothing when the folder cannot be listed.
std::vector<std::string> available_dates(const std::filesystem::path& dir);
// Sessions and entries that started between the bounds (both included), day
// by day, oldest first.
Result<std::string> range_report(const std::filesystem::path& dir, ReportInstant from, ReportInstant to);

// What one day's log text adds to a report between the bounds, or nothing.
std::optional<std::string> day_report(std::string_view text, const CivilDate& day, ReportInstant from,
                                      ReportInstant to);

ReportInstant system_report_now();

// activity_tracker_live_state, _today_summary, _last_n_minutes,
// _last_n_hours and _available_dates over the tracker state's folder; the
// files are read on the blocking pool.
Status register_report_commands(commands::Registry& registry,
                                std::function<ReportInstant()> now = system_report_now);

}  // namespace talvex::activity
