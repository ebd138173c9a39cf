#include "common/local_time.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <vector>

namespace talvex {
namespace {

constexpr std::array<std::string_view, 7> kDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                     "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};

std::string two(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

// Floor division of an instant into whole seconds and nanoseconds.
std::pair<std::int64_t, std::int64_t> split_seconds(SystemTime instant) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return {secs, rest};
}

std::string fraction(std::int64_t nanos) {
  if (nanos == 0) return {};
  char buf[32];
  if (nanos % 1'000'000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1'000'000));
  } else if (nanos % 1000 == 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
  } else {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  }
  return buf;
}

std::optional<struct tm> local_tm(std::int64_t secs) {
  if (secs < std::numeric_limits<time_t>::min() || secs > std::numeric_limits<time_t>::max()) return std::nullopt;
  const time_t t = static_cast<time_t>(secs);
  struct tm out {};
  if (!localtime_r(&t, &out)) return std::nullopt;
  return out;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::int64_t days_from_civil(CivilDate date) {
  // Howard Hinnant's days_from_civil.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (date.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

std::optional<LocalTime> to_local(SystemTime instant) {
  const auto [secs, nanos] = split_seconds(instant);
  return to_local_seconds(secs, nanos);
}

std::optional<LocalTime> to_local_seconds(std::int64_t secs, std::int64_t nanos) {
  const auto tm = local_tm(secs);
  if (!tm) return std::nullopt;
  LocalTime out;
  out.date = {tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday};
  out.time = {tm->tm_hour, tm->tm_min, tm->tm_sec};
  out.nanos = nanos;
  out.weekday = tm->tm_wday;
  out.utc_offset = tm->tm_gmtoff;
  return out;
}

std::optional<SystemTime> from_local(CivilDate date, ClockTime time) {
  const auto secs = from_local_seconds(date, time);
  // Beyond the nanosecond clock's range.
  if (!secs || *secs > 9'000'000'000LL || *secs < -9'000'000'000LL) return std::nullopt;
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(*secs)));
}

std::optional<std::int64_t> from_local_seconds(CivilDate date, ClockTime time) {
  constexpr std::int64_t kDay = 86'400;
  // Dates far outside what time_t and the calendar helpers can hold are refused.
  if (date.year < -1'000'000 || date.year > 1'000'000) return std::nullopt;
  const std::int64_t as_utc =
      days_from_civil(date) * kDay + time.hour * 3600 + time.minute * 60 + static_cast<std::int64_t>(time.second);
  // Offsets in force around that time; a day on either side covers every
  // transition that could make the clock show it.
  std::vector<std::int64_t> offsets;
  for (std::int64_t probe : {as_utc - kDay, as_utc, as_utc + kDay}) {
    if (auto tm = local_tm(probe)) {
      if (std::find(offsets.begin(), offsets.end(), tm->tm_gmtoff) == offsets.end()) offsets.push_back(tm->tm_gmtoff);
    }
  }
  std::optional<std::int64_t> best;
  for (std::int64_t offset : offsets) {
    const std::int64_t candidate = as_utc - offset;
    const auto tm = local_tm(candidate);
    if (!tm) continue;
    if (tm->tm_year + 1900 != date.year || tm->tm_mon + 1 != date.month || tm->tm_mday != date.day ||
        tm->tm_hour != time.hour || tm->tm_min != time.minute || tm->tm_sec != time.second) {
      continue;
    }
    if (!best || candidate < *best) best = candidate;
  }
  return best;
}

std::string format_date(CivilDate date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date.year, date.month, date.day);
  return buf;
}

std::string format_clock(ClockTime time) { return two(time.hour) + ":" + two(time.minute) + ":" + two(time.second); }

std::string format_long_date(const LocalTime& local) {
  std::string out(kDayNames[static_cast<std::size_t>(local.weekday % 7)]);
  out += ", " + two(local.date.day) + " ";
  out += kMonthNames[static_cast<std::size_t>(local.date.month - 1)];
  char year[16];
  std::snprintf(year, sizeof year, " %04d", local.date.year);
  return out + year;
}

std::string format_short_bound(const LocalTime& local) {
  return two(local.time.hour) + ":" + two(local.time.minute) + " on " + two(local.date.day) + " " +
         std::string(kMonthNames[static_cast<std::size_t>(local.date.month - 1)].substr(0, 3));
}

std::string format_rfc3339_local(const LocalTime& local) {
  std::string out = format_date(local.date) + "T" + format_clock(local.time) + fraction(local.nanos);
  const std::int64_t offset = local.utc_offset;
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  out += offset < 0 ? '-' : '+';
  out += two(static_cast<int>(magnitude / 3600)) + ":" + two(static_cast<int>(magnitude / 60 % 60));
  return out;
}

std::string format_rfc3339_utc(SystemTime instant) {
  const auto [secs, nanos] = split_seconds(instant);
  const std::int64_t days = secs >= 0 ? secs / 86'400 : (secs - 86'399) / 86'400;
  const std::int64_t rest = secs - days * 86'400;
  const CivilDate date = civil_from_days(days);
  const ClockTime time{static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
  return format_date(date) + "T" + format_clock(time) + fraction(nanos) + "Z";
}

std::optional<CivilDate> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return CivilDate{*y, *m, *d};
}

std::optional<ClockTime> parse_clock(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto h = digits(text, 0, 2), m = digits(text, 3, 2), s = digits(text, 6, 2);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return ClockTime{*h, *m, *s};
}

}  // namespace talvex
