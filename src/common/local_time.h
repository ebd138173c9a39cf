#pragma once
// Local calendar times of the machine's time zone (the TZ rule), and the
// fixed English texts the activity files use. Names are our own tables, never
// the locale's, so a toolkit that changes the locale changes no file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex {

using SystemTime = std::chrono::system_clock::time_point;

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// An instant as the local wall clock shows it.
struct LocalTime {
  CivilDate date;
  ClockTime time;
  std::int64_t nanos = 0;      // fraction of the second
  int weekday = 4;             // 0 = Sunday
  std::int64_t utc_offset = 0;  // seconds east of UTC
};

// Nullopt when the instant lies outside what the C library can convert.
std::optional<LocalTime> to_local(SystemTime instant);
// The same for Unix seconds (and a fraction), which reach far beyond the
// ±292 years of a nanosecond clock.
std::optional<LocalTime> to_local_seconds(std::int64_t unix_seconds, std::int64_t nanos = 0);

// The instant the local clock shows as `date` `time`: of two such instants
// (a clock set back) the earlier, none when the clock skips that time.
std::optional<SystemTime> from_local(CivilDate date, ClockTime time);
std::optional<std::int64_t> from_local_seconds(CivilDate date, ClockTime time);

// Days since 1970-01-01 and back (proleptic Gregorian).
std::int64_t days_from_civil(CivilDate date);
CivilDate civil_from_days(std::int64_t days);

// "%Y-%m-%d", "%H:%M:%S".
std::string format_date(CivilDate date);
std::string format_clock(ClockTime time);
// "%A, %d %B %Y": "Monday, 03 March 2025".
std::string format_long_date(const LocalTime& local);
// "%H:%M on %d %b": "14:05 on 14 Dec".
std::string format_short_bound(const LocalTime& local);
// RFC 3339 with a numeric offset ("+01:00"); the fraction left out when zero,
// else 3, 6 or 9 digits.
std::string format_rfc3339_local(const LocalTime& local);
// RFC 3339 in UTC with "Z", fraction as above.
std::string format_rfc3339_utc(SystemTime instant);

// Strict readers: exactly "%Y-%m-%d" (a real date) and "%H:%M:%S" (two
// digits each, 00-23, 00-59, 00-59).
std::optional<CivilDate> parse_date(std::string_view text);
std::optional<ClockTime> parse_clock(std::string_view text);

}  // namespace talvex
