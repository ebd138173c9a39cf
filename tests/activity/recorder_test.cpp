#include "activity/recorder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>

#include <gtest/gtest.h>

#include "activity_test_support.h"
#include "common/local_time.h"

namespace talvex::activity {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RecorderText, FormatDuration) {
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0s"},          {59, "59s"},         {60, "1m 0s"},
                                                         {3599, "59m 59s"},  {3600, "1h 0m"},     {86399, "23h 59m"},
                                                         {86400, "1d 0h 0m"}, {90061, "1d 1h 1m"}};
  for (const auto& [secs, text] : cases) EXPECT_EQ(format_duration(secs), text) << secs;
}

TEST(RecorderText, EscapeTableCell) {
  EXPECT_EQ(escape_table_cell("a|b\nc"), "a\\|b c");
  EXPECT_EQ(escape_table_cell("plain"), "plain");
  EXPECT_EQ(escape_table_cell("||"), "\\|\\|");
}

ActivityWindow window(std::string app, std::string title, std::optional<std::string> doc = std::nullopt,
                      std::optional<std::uint32_t> pid = std::nullopt) {
  return {std::move(title), std::move(app), std::move(doc), pid};
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    sinks.session = [this](SessionMirror m) { sessions.push_back(std::move(m)); };
    sinks.live = [this](LiveMirror m) { lives.push_back(std::move(m)); };
    sinks.frame = [this](FrameMirror m) { frames.push_back(std::move(m)); };
    sinks.privacy_on = [this] { return privacy; };
  }
  static SystemTime local(int y, int mo, int d, int h, int mi, int s) { return *from_local({y, mo, d}, {h, mi, s}); }

  std::vector<ActivityAlert> tick(SystemTime at, std::optional<ActivityWindow> active,
                                  std::vector<ActivityWindow> visible = {}, std::vector<ActivityProcess> procs = {},
                                  std::optional<std::string> ocr = std::nullopt) {
    ActivitySnapshot s;
    s.captured_at = at;
    s.active_window = std::move(active);
    s.visible_windows = std::move(visible);
    s.top_processes = std::move(procs);
    s.ocr_text = std::move(ocr);
    return record(recorder, s, sinks);
  }

  testing::TempDir dir;
  fs::path activity = dir.path() / "activity";
  ActivityRecorder recorder{activity};
  RecorderSinks sinks;
  bool privacy = false;
  std::vector<SessionMirror> sessions;
  std::vector<LiveMirror> lives;
  std::vector<FrameMirror> frames;
};

TEST_F(RecorderTest, GoldenLiveAndDayLog) {
  const SystemTime t0 = local(2025, 3, 3, 14, 5, 0);
  const auto code = window("Code", "main.rs — proj", "main.rs", 42);
  const std::vector<ActivityWindow> visible{window("Code", "main.rs — proj", "main.rs"), window("Mail", "Inbox|x")};
  const std::vector<ActivityProcess> procs{{7, "build|er", 12.25f, 50, 3700}, {8, "idle", 0.1f, 100, 5}};
  tick(t0, code, visible, procs, std::nullopt);
  EXPECT_FALSE(fs::exists(activity / "2025-03-03.md"));  // no session closed yet
  EXPECT_TRUE(sessions.empty());

  tick(t0 + seconds(10) + milliseconds(250), code, visible, procs, "  screen words \n");
  EXPECT_EQ(read(activity / "LIVE.md"),
            "---\nupdated: 2025-03-03T14:05:10.250+01:00\n---\n\n# Live Activity\n\n"
            "**Active Application:** Code  \n**Active Document:** main.rs  \n"
            "**Current Session Duration:** 10s  \n**Captured At:** 14:05:10  \n\n"
            "## All Open Windows\n\n| Application | Document / Title |\n|-------------|------------------|\n"
            "| Code | main.rs |\n| Mail | Inbox\\|x |\n\n"
            "## Background Processes (Top by CPU)\n\n| PID | Process | CPU% | Memory | Running For |\n"
            "|-----|---------|------|--------|-------------|\n| 7 | build\\|er | 12.2% | 50 MB | 1h 1m |\n\n"
            "## Screen Content (OCR)\n\n```\nscreen words\n```\n\n");
  EXPECT_EQ(lives.back().raw_text, read(activity / "LIVE.md"));

  tick(t0 + seconds(75), window("Term", "bash"));
  tick(t0 + seconds(90), window("Code", "main.rs — proj", "main.rs"));
  EXPECT_EQ(read(activity / "2025-03-03.md"),
            "---\ndate: 2025-03-03\ngenerated_by: keldrin-activity-tracker\n---\n\n"
            "# Activity Log — Monday, 03 March 2025\n\n## Sessions\n\n"
            "| Start | End | Duration | Application | Document |\n|-------|-----|----------|-------------|----------|\n"
            "| 14:05:00 | 14:06:15 | 1m 15s | Code | main.rs |\n"
            "\n### [14:05:00] Code · main.rs\n**Duration:** 1m 15s  \n**Window Title:** main.rs — proj  \n\n---\n"
            "| 14:06:15 | 14:06:30 | 15s | Term | — |\n"
            "\n### [14:06:15] Term · —\n**Duration:** 15s  \n**Window Title:** bash  \n\n---\n");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].duration_secs, 75);
  EXPECT_EQ(sessions[0].started_ms, duration_cast<milliseconds>(t0.time_since_epoch()).count());
  ASSERT_EQ(lives.size(), 4u);
  EXPECT_EQ(lives[3].active_app, "Code");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].full_text, "  screen words \n");
  EXPECT_EQ(frames[0].window_name, "main.rs — proj");
}

TEST_F(RecorderTest, NoActiveWindowKeepsSessionOpen) {
  const SystemTime t0 = local(2025, 3, 3, 9, 0, 0);
  tick(t0, window("A", "a"));
  tick(t0 + seconds(10), std::nullopt);
  EXPECT_NE(read(activity / "LIVE.md").find("**Status:** No active window detected  \n\n"), std::string::npos);
  EXPECT_FALSE(lives.back().active_app);
  EXPECT_TRUE(lives.back().session_started_ms);
  tick(t0 + seconds(20), window("A", "a"));
  EXPECT_TRUE(sessions.empty());
  // A change of application under the same title keeps the session.
  tick(t0 + seconds(30), window("B", "a"));
  EXPECT_TRUE(sessions.empty());
}

TEST_F(RecorderTest, SessionOverMidnightGoesToItsStartDay) {
  tick(local(2025, 3, 3, 23, 59, 55), window("A", "late"));
  tick(local(2025, 3, 4, 0, 0, 15), window("B", "early"));
  EXPECT_FALSE(fs::exists(activity / "2025-03-04.md"));
  EXPECT_NE(read(activity / "2025-03-03.md").find("| 23:59:55 | 00:00:15 | 20s | A | — |\n"), std::string::npos);
}

TEST_F(RecorderTest, ShortSessionWritesNoEntryButReachesTheWriter) {
  const SystemTime t0 = local(2025, 3, 3, 9, 0, 0);
  tick(t0, window("A", "a"));
  tick(t0 + seconds(4), window("B", "b"));
  EXPECT_FALSE(fs::exists(activity / "2025-03-03.md"));
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].duration_secs, 4);
  // A clock set back: the writer gets 0, never a negative duration.
  tick(t0 - seconds(100), window("C", "c"));
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].duration_secs, 0);
}

TEST_F(RecorderTest, ForgedEntryInATitleStaysOnOneLine) {
  const SystemTime t0 = local(2025, 3, 3, 9, 0, 0);
  tick(t0, window("A\nB", "x\n### [09:30:00] Fake · entry", "d\noc"));
  tick(t0 + seconds(10), window("B", "b"));
  const std::string log = read(activity / "2025-03-03.md");
  EXPECT_EQ(log.find("\n### [09:30:00]"), std::string::npos);
  EXPECT_NE(log.find("### [09:00:00] A B · d oc\n"), std::string::npos);
  EXPECT_NE(log.find("**Window Title:** x ### [09:30:00] Fake · entry  \n"), std::string::npos);
  EXPECT_NE(log.find("| A B | d oc |"), std::string::npos);
}

TEST_F(RecorderTest, FailedTemporaryWriteKeepsOldLive) {
  const SystemTime t0 = local(2025, 3, 3, 9, 0, 0);
  tick(t0, window("A", "a"));
  const std::string before = read(activity / "LIVE.md");
  fs::create_directory(activity / "LIVE.md.tmp");  // a folder where the temporary file goes
  tick(t0 + seconds(10), window("B", "b"));
  EXPECT_EQ(read(activity / "LIVE.md"), before);
  ASSERT_EQ(lives.size(), 2u);
  EXPECT_TRUE(lives[0].raw_text);
  EXPECT_FALSE(lives[1].raw_text);
  EXPECT_EQ(lives[1].active_app, "B");
}

TEST_F(RecorderTest, PrivacyModeHandsNoFrame) {
  privacy = true;
  tick(local(2025, 3, 3, 9, 0, 0), window("A", "a"), {}, {}, "secret");
  EXPECT_TRUE(frames.empty());
  privacy = false;
  tick(local(2025, 3, 3, 9, 0, 10), window("A", "a"), {}, {}, "   ");
  EXPECT_EQ(frames.size(), 1u);  // handed over; the writer skips blanks
}

TEST_F(RecorderTest, ProcessAlerts) {
  const SystemTime t0 = local(2025, 3, 3, 9, 0, 0);
  struct Case {
    ActivityProcess process;
    bool alerted;
  } cases[] = {
      {{1, "worker", 0.4f, 499, 1800}, false},
      {{2, "worker", 0.5f, 0, 1800}, true},
      {{3, "worker", 0.0f, 500, 1800}, true},
      {{4, "worker", 5.0f, 500, 1799}, false},
      {{5, "Xorg", 5.0f, 900, 9000}, false},
      {{6, "xorg-server", 5.0f, 900, 9000}, false},
      {{7, "kernel_task", 5.0f, 900, 9000}, false},
      {{42, "frontmost", 5.0f, 900, 9000}, false},  // the active window's pid
  };
  std::vector<ActivityProcess> procs;
  for (const auto& c : cases) procs.push_back(c.process);
  auto alerts = tick(t0, window("Code", "x", std::nullopt, 42), {}, procs);
  std::vector<std::uint32_t> alerted;
  for (const auto& a : alerts) alerted.push_back(*a.pid);
  EXPECT_EQ(alerted, (std::vector<std::uint32_t>{2, 3}));
  ASSERT_FALSE(alerts.empty());
  EXPECT_EQ(alerts[0].kind, ActivityAlertKind::LongRunningBackgroundProcess);
  EXPECT_EQ(alerts[0].message,
            "Process 'worker' (PID 2) has been running for 30m 0s with no open window, using 0.5% CPU and 0 MB memory.");
  EXPECT_EQ(alerts[0].minutes, 30u);
  EXPECT_EQ(alerts[0].process_name, "worker");
  EXPECT_FALSE(alerts[0].app_name);

  // Again only 3600 s after the last alert.
  EXPECT_TRUE(tick(t0 + seconds(3599), window("Code", "x", std::nullopt, 42), {}, {cases[1].process}).empty());
  EXPECT_EQ(tick(t0 + seconds(3600), window("Code", "x", std::nullopt, 42), {}, {cases[1].process}).size(), 1u);
}

TEST_F(RecorderTest, DocumentAlerts) {
  const SystemTime t0 = local(2025, 3, 3, 9, 0, 0);
  const auto inbox = window("Mail", "Inbox");
  const auto report = window("Preview", "report.pdf - Preview", "report.pdf");
  const auto editor = window("Code", "main.rs");
  // Inbox never active; report active at 09:21; editor active throughout.
  tick(t0, editor, {inbox, report, editor});
  tick(t0 + minutes(21), report, {inbox, report, editor});
  auto alerts = tick(t0 + minutes(31), editor, {inbox, report, editor});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].kind, ActivityAlertKind::DocumentOpenUnused);
  EXPECT_EQ(alerts[0].message, "'Inbox' in Mail has been open and unused for 31m 0s.");
  EXPECT_EQ(alerts[0].document, "Inbox");
  EXPECT_EQ(alerts[0].app_name, "Mail");
  EXPECT_EQ(alerts[0].minutes, 31u);
  EXPECT_FALSE(alerts[0].pid);
  // Later: report idle 30 min, Inbox not again within the hour.
  alerts = tick(t0 + minutes(51), editor, {inbox, report, editor});
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "'report.pdf' in Preview has been open and unused for 30m 0s.");
  // A title gone for one snapshot starts afresh.
  tick(t0 + minutes(52), editor, {report, editor});
  EXPECT_TRUE(tick(t0 + minutes(100), editor, {inbox, report, editor}).empty());
}

}  // namespace
}  // namespace talvex::activity
