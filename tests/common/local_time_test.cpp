#include "common/local_time.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace talvex {
namespace {

using namespace std::chrono;

// Central European rule: summer time from the last Sunday of March 02:00 to
// the last Sunday of October 03:00.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  static SystemTime utc(int y, int mo, int d, int h, int mi, int s) {
    return SystemTime(seconds(days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s));
  }
};

TEST_F(LocalTimeTest, FromLocalPlacesOrdinaryGapAndOverlapTimes) {
  struct Case {
    CivilDate date;
    ClockTime time;
    std::optional<SystemTime> expected;
  } cases[] = {
      {{2025, 1, 15}, {12, 0, 0}, utc(2025, 1, 15, 11, 0, 0)},
      {{2025, 7, 1}, {12, 0, 0}, utc(2025, 7, 1, 10, 0, 0)},
      // 02:30 on 30 March 2025 is skipped.
      {{2025, 3, 30}, {2, 30, 0}, std::nullopt},
      {{2025, 3, 30}, {3, 0, 0}, utc(2025, 3, 30, 1, 0, 0)},
      // 02:30 on 26 October 2025 happens twice: the earlier (summer time) one.
      {{2025, 10, 26}, {2, 30, 0}, utc(2025, 10, 26, 0, 30, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_local(c.date, c.time), c.expected) << format_date(c.date) << " " << format_clock(c.time);
  }
}

TEST_F(LocalTimeTest, FormatsInEnglishWithNumericOffsetAndFraction) {
  auto local = to_local(utc(2025, 3, 3, 13, 5, 9) + milliseconds(120));
  ASSERT_TRUE(local);
  EXPECT_EQ(format_long_date(*local), "Monday, 03 March 2025");
  EXPECT_EQ(format_short_bound(*local), "14:05 on 03 Mar");
  EXPECT_EQ(format_rfc3339_local(*local), "2025-03-03T14:05:09.120+01:00");
  auto summer = to_local(utc(2025, 7, 1, 10, 0, 0));
  EXPECT_EQ(format_rfc3339_local(*summer), "2025-07-01T12:00:00+02:00");
  setenv("TZ", "XST3:30", 1);  // west of UTC, half hours
  tzset();
  EXPECT_EQ(format_rfc3339_local(*to_local(utc(2025, 7, 1, 10, 0, 0))), "2025-07-01T06:30:00-03:30");
}

TEST_F(LocalTimeTest, UtcFractionDigits) {
  const SystemTime base = utc(2025, 1, 2, 3, 4, 5);
  EXPECT_EQ(format_rfc3339_utc(base), "2025-01-02T03:04:05Z");
  EXPECT_EQ(format_rfc3339_utc(base + milliseconds(5)), "2025-01-02T03:04:05.005Z");
  EXPECT_EQ(format_rfc3339_utc(base + microseconds(5)), "2025-01-02T03:04:05.000005Z");
  EXPECT_EQ(format_rfc3339_utc(base + nanoseconds(5)), "2025-01-02T03:04:05.000000005Z");
  EXPECT_EQ(format_rfc3339_utc(SystemTime(seconds(-1))), "1969-12-31T23:59:59Z");
}

TEST_F(LocalTimeTest, StrictReaders) {
  EXPECT_EQ(parse_date("2024-02-29"), (CivilDate{2024, 2, 29}));
  for (const char* bad : {"2025-02-29", "2025-13-01", "2025-3-01", "2025-03-01x", "abcd-ef-gh", ""}) {
    EXPECT_FALSE(parse_date(bad)) << bad;
  }
  EXPECT_TRUE(parse_clock("23:59:59"));
  for (const char* bad : {"24:00:00", "1:00:00", "12:60:00", "12:00", "12:00:00 "}) {
    EXPECT_FALSE(parse_clock(bad)) << bad;
  }
}

TEST_F(LocalTimeTest, CivilDaysRoundTrip) {
  for (std::int64_t d : {-719468LL, -1LL, 0LL, 20000LL, 2932896LL}) {
    EXPECT_EQ(days_from_civil(civil_from_days(d)), d);
  }
}

}  // namespace
}  // namespace talvex
