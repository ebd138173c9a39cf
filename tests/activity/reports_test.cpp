#include "activity/reports.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "activity_test_support.h"
#include "common/local_time.h"

namespace talvex::activity {
namespace {

namespace fs = std::filesystem;

// A day log as the recorder writes it: header, then per session a row and
// its entry.
std::string day_log(const std::string& date, const std::vector<std::pair<std::string, std::string>>& sessions) {
  std::string out = "---\ndate: " + date + "\n---\n\n# Activity Log — " + date + " heading\n\n## Sessions\n\n";
  out += "| Start | End | Duration | Application | Document |\n|-------|-----|----------|-------------|----------|\n";
  for (const auto& [start, app] : sessions) {
    out += "| " + start + " | 23:59:59 | 10s | " + app + " | — |\n";
    out += "\n### [" + start + "] " + app + " · —\n**Duration:** 10s  \n**Window Title:** t  \n\n---\n";
  }
  return out;
}

class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir.path() / name, std::ios::binary) << text; }
  static ReportInstant at(int y, int mo, int d, int h, int mi, int s, std::int64_t nanos = 0) {
    return {*from_local_seconds({y, mo, d}, {h, mi, s}), nanos};
  }
  std::string range(ReportInstant from, ReportInstant to) {
    auto r = range_report(dir.path(), from, to);
    return r.ok() ? *r : "error: " + r.error();
  }
  testing::TempDir dir;
};

TEST_F(Reports, LiveStateAndTodaySummaryFallBackToTheirTexts) {
  EXPECT_EQ(live_state(dir.path()), kNoLiveData);
  write("LIVE.md", " \n\t");
  EXPECT_EQ(live_state(dir.path()), kNoLiveData);
  write("LIVE.md", "# Live\n");
  EXPECT_EQ(live_state(dir.path()), "# Live\n");
  const ReportInstant now = at(2025, 3, 3, 12, 0, 0);
  EXPECT_EQ(today_summary(dir.path(), now), "No activity log found for 2025-03-03.");
  write("2025-03-03.md", "\n  \n");
  EXPECT_EQ(today_summary(dir.path(), now), "No activity log found for 2025-03-03.");
  write("2025-03-03.md", "log");
  EXPECT_EQ(today_summary(dir.path(), now), "log");
}

TEST_F(Reports, RangeOverMidnightJoinsTwoDays) {
  write("2025-03-03.md", day_log("2025-03-03", {{"22:00:00", "Early"}, {"23:50:00", "Late"}}));
  write("2025-03-04.md", day_log("2025-03-04", {{"00:10:00", "Night"}, {"01:00:00", "After"}}));
  EXPECT_EQ(range(at(2025, 3, 3, 23, 0, 0), at(2025, 3, 4, 0, 30, 0)),
            "# Activity Log — 2025-03-03 heading\n\n## Sessions\n\n"
            "| Start | End | Duration | Application | Document |\n|-------|-----|----------|-------------|----------|\n"
            "| 23:50:00 | 23:59:59 | 10s | Late | — |\n\n"
            "### [23:50:00] Late · —\n**Duration:** 10s  \n**Window Title:** t  \n\n---\n\n"
            "\n\n---\n\n"
            "# Activity Log — 2025-03-04 heading\n\n## Sessions\n\n"
            "| Start | End | Duration | Application | Document |\n|-------|-----|----------|-------------|----------|\n"
            "| 00:10:00 | 23:59:59 | 10s | Night | — |\n\n"
            "### [00:10:00] Night · —\n**Duration:** 10s  \n**Window Title:** t  \n\n---\n| 01:00:00 | 23:59:59 | 10s | "
            "After | — |\n\n\n");  // the blank line before the next entry belongs to this one
}

TEST_F(Reports, BoundsIncludedAndOnlyStartTimesCount) {
  write("2025-03-03.md", day_log("2025-03-03", {{"09:00:00", "Before"}, {"10:00:00", "AtFrom"}, {"11:00:00", "AtTo"}}));
  const std::string text = range(at(2025, 3, 3, 10, 0, 0), at(2025, 3, 3, 11, 0, 0));
  EXPECT_EQ(text.find("| 09:00:00"), std::string::npos);  // ended after `from`, started before
  EXPECT_NE(text.find("| 10:00:00 | 23:59:59 | 10s | AtFrom"), std::string::npos);
  EXPECT_NE(text.find("### [11:00:00] AtTo"), std::string::npos);
  EXPECT_EQ(text.find("### [09:00:00]"), std::string::npos);
}

TEST_F(Reports, OddFilesTitlesHeadingsAndBadRows) {
  // No title, CRLF line ends, a row of three pieces and a bad time, and a
  // later "## " heading that ends the sessions.
  write("2025-03-03.md",
        "## Sessions\r\n| 10:00:00 | x\r\n| 1O:00:00 | a | b | c |\r\n| 10:30:00 | 10:40:00 | 10m | App | Doc |\r\n"
        "## Notes\r\n| 10:45:00 | 10:50:00 | 5m | Out | Side |\r\n");
  EXPECT_EQ(range(at(2025, 3, 3, 0, 0, 0), at(2025, 3, 3, 23, 59, 59)),
            "# Activity Log — 2025-03-03\n\n## Sessions\n\n"
            "| Start | End | Duration | Application | Document |\n|-------|-----|----------|-------------|----------|\n"
            "| 10:30:00 | 10:40:00 | 10m | App | Doc |\n\n");
}

TEST_F(Reports, SpringGapPassedOverAutumnOverlapTakesTheEarlierInstant) {
  write("2025-03-30.md", day_log("2025-03-30", {{"02:30:00", "Gap"}, {"03:30:00", "Fine"}}));
  EXPECT_EQ(range(at(2025, 3, 30, 0, 0, 0), at(2025, 3, 30, 23, 0, 0)).find("Gap"), std::string::npos);
  write("2025-10-26.md", day_log("2025-10-26", {{"02:30:00", "Twice"}}));
  // 02:30 summer time is 00:30 UTC; the second 02:30 (winter) is 01:30 UTC.
  const ReportInstant first_0230{*from_local_seconds({2025, 10, 26}, {2, 30, 0}), 0};
  EXPECT_NE(range(first_0230, first_0230).find("Twice"), std::string::npos);
  EXPECT_EQ(range({first_0230.seconds + 1, 0}, {first_0230.seconds + 7200, 0}).find("Twice"), std::string::npos);
}

TEST_F(Reports, NoActivityTextNamesTheBounds) {
  auto r = last_n_minutes(dir.path(), at(2025, 12, 14, 14, 5, 30, 250), 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "No activity recorded between 14:05 on 14 Dec and 14:05 on 14 Dec.");
  write("2025-12-14.md", day_log("2025-12-14", {{"13:00:00", "App"}}));
  r = last_n_hours(dir.path(), at(2025, 12, 14, 14, 5, 30), 2);
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r->find("### [13:00:00] App"), std::string::npos);
}

TEST_F(Reports, HugeRangesFailCleanlyOrWalkOnlyExistingDays) {
  const ReportInstant now = at(2025, 3, 3, 12, 0, 0);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  auto minutes = last_n_minutes(dir.path(), now, max);
  ASSERT_FALSE(minutes.ok());
  EXPECT_EQ(minutes.error(), "cannot report the last 18446744073709551615 minutes: the start of that range cannot be "
                             "represented as a date and time");
  auto hours = last_n_hours(dir.path(), now, max);
  ASSERT_FALSE(hours.ok());
  EXPECT_NE(hours.error().find("18446744073709551615 hours"), std::string::npos);
  EXPECT_FALSE(last_n_hours(dir.path(), now, 153'722'867'280'912'930ULL).ok());  // just fits the seconds, no date

  write("1990-01-01.md", day_log("1990-01-01", {{"08:00:00", "Old"}}));
  write("2025-03-01.md", day_log("2025-03-01", {{"08:00:00", "Mid"}}));
  write("2025-03-03.md", day_log("2025-03-03", {{"08:00:00", "New"}, {"13:00:00", "Later"}}));
  auto years = last_n_hours(dir.path(), now, 100'000ULL * 8766);
  ASSERT_TRUE(years.ok()) << years.error();
  const auto old = years->find("Old"), mid = years->find("Mid"), fresh = years->find("New");
  EXPECT_TRUE(old < mid && mid < fresh && fresh != std::string::npos);
  EXPECT_EQ(years->find("### [13:00:00]"), std::string::npos);
  EXPECT_EQ(years->find("| 13:00:00"), years->rfind("| 13:00:00"));  // only inside the 08:00 entry
}

TEST_F(Reports, AvailableDates) {
  for (const char* name : {"2025-03-01.md", "2025-03-03.md", "LIVE.md", "notes.md", "2025-02-30.md", "2025-3-02.md"}) {
    write(name, "x");
  }
  fs::create_directory(dir.path() / "2025-03-02.md.d");
  EXPECT_EQ(available_dates(dir.path()), (std::vector<std::string>{"2025-03-03", "2025-03-01"}));
  EXPECT_TRUE(available_dates(dir.path() / "missing").empty());
  if (geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0);
    EXPECT_TRUE(available_dates(dir.path()).empty());
    ::chmod(dir.path().c_str(), 0700);
  }
}

}  // namespace
}  // namespace talvex::activity
