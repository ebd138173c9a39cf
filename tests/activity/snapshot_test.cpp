#include "activity/snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "activity_test_support.h"
#include "platform/desktop_windows.h"
#include "platform/process_table.h"
#include "platform/screen_text.h"

namespace talvex::activity {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

TEST(SnapshotParse, Frontmost) {
  struct Case {
    const char* text;
    ActivityWindow expected;
  } cases[] = {
      {"Finder|||123|||", {"Finder", "Finder", std::nullopt, 123}},
      {"Preview|||abc|||report.pdf", {"report.pdf", "Preview", "report.pdf", std::nullopt}},
      {" Code |||+123||| main.rs — proj ", {"main.rs — proj", "Code", "main.rs", 123}},
      {"Code|||-1|||x", {"x", "Code", std::nullopt, std::nullopt}},
      {"Code|||4294967296|||x", {"x", "Code", std::nullopt, std::nullopt}},
      {"Term|||7", {"Term", "Term", std::nullopt, 7}},  // no title part
      {"Term", {"Term", "Term", std::nullopt, std::nullopt}},
      {"A|||1|||b|||c", {"b|||c", "A", std::nullopt, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_frontmost(c.text), c.expected) << c.text;
}

TEST(SnapshotParse, VisibleWindows) {
  auto two = parse_visible_windows("Mail|||Inbox, Notes|||Groceries");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (ActivityWindow{"Inbox", "Mail", std::nullopt, std::nullopt}));
  EXPECT_EQ(two[1].app_name, "Notes");
  auto cut = parse_visible_windows("Mail|||Inbox, Drafts");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].title, "Inbox");
  EXPECT_FALSE(parse_window_lines("no separator"));
  EXPECT_EQ(parse_window_lines("A ||| x|||y ")->title, "x|||y");
}

TEST(SnapshotParse, DocumentFromTitle) {
  const std::string long_dir(210, 'd');
  struct Case {
    std::string title;
    std::optional<std::string> expected;
  } cases[] = {
      {"/Users/me/src/main.rs — proj", "main.rs"},
      {"REPORT.PDF - Preview", "REPORT.PDF"},
      {"Draft.cmd - Editor", "Draft.c"},
      {"App.tsx — project", "App.ts"},
      {"Inbox - Mail - Work", "Inbox - Mail"},
      {"Settings", std::nullopt},
      {" - Untitled", std::nullopt},
      {"C:\\work\\notes.txt - Pad", "notes.txt"},
      // Over 200 bytes before ".pdf": the next extension (".txt") is tried.
      {long_dir + ".pdf/a.txt", "a.txt"},
      {"x" + long_dir + ".pdf - Viewer", std::nullopt},  // no candidate, and the text before " - " is too long
      {"Budget – Sheets", "Budget"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_from_title(c.title), c.expected) << c.title;
  EXPECT_EQ(document_from_title("/" + long_dir + "/a.pdf"), "a.pdf");
  EXPECT_EQ(document_from_title(std::string(119, 'a') + " - x"), std::string(119, 'a'));
  EXPECT_EQ(document_from_title(std::string(120, 'a') + " - x"), std::nullopt);
}

TEST(SnapshotParse, CutOnCharacterBoundary) {
  std::string text(8191, 'a');
  text += "\u00e9";  // bytes 8191 and 8192
  text += std::string(1000, 'b');
  EXPECT_EQ(cut_utf8(text, kMaxOcrBytes), std::string(8191, 'a'));
  EXPECT_EQ(cut_utf8("short", kMaxOcrBytes), "short");
  EXPECT_EQ(cut_utf8(std::string(9000, 'x'), kMaxOcrBytes).size(), kMaxOcrBytes);
}

TEST(SnapshotParse, TopProcessesSortedStableNamedAndCapped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<ActivityProcess> in{{1, "a", 1.0f}, {2, "", 9.0f}, {3, "b", 5.0f}, {4, "c", 1.0f}, {5, "d", nan},
                                  {6, "e", 5.0f}};
  auto out = top_processes(in);
  std::vector<std::uint32_t> pids;
  for (const auto& p : out) pids.push_back(p.pid);
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{3, 6, 1, 4, 5}));
  std::vector<ActivityProcess> many;
  for (std::uint32_t i = 0; i < 70; ++i) many.push_back({i, "p", static_cast<float>(i)});
  auto top = top_processes(many);
  ASSERT_EQ(top.size(), 50u);
  EXPECT_EQ(top.front().pid, 69u);
  EXPECT_EQ(top.back().pid, 20u);
}

TEST(SnapshotJson, Golden) {
  ActivitySnapshot s;
  s.captured_at = SystemTime(seconds(1'741'010'709) + milliseconds(120));
  s.active_window = ActivityWindow{"main.rs — proj", "Code", "main.rs", 42};
  s.visible_windows = {{"Inbox", "Mail", std::nullopt, std::nullopt}};
  s.top_processes = {{42, "code", 12.5f, 300, 61}};
  EXPECT_EQ(snapshot_json(s),
            R"({"captured_at":"2025-03-03T14:05:09.120Z","active_window":{"title":"main.rs — proj","app_name":"Code",)"
            R"("document_hint":"main.rs","pid":42},"visible_windows":[{"title":"Inbox","app_name":"Mail",)"
            R"("document_hint":null,"pid":null}],"top_processes":[{"pid":42,"name":"code","cpu_percent":12.5,)"
            R"("memory_mb":300,"elapsed_secs":61}],"ocr_text":null})");
  s.captured_at = SystemTime(seconds(1'741'010'709));
  s.active_window.reset();
  s.ocr_text = "hi";
  const std::string json = snapshot_json(s);
  EXPECT_NE(json.find(R"("captured_at":"2025-03-03T14:05:09Z","active_window":null,)"), std::string::npos);
  EXPECT_NE(json.find(R"("ocr_text":"hi")"), std::string::npos);
}

// A fake /proc tree.
class ProcFixture : public ::testing::Test {
 protected:
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((dir.path() / relative).parent_path());
    std::ofstream(dir.path() / relative) << text;
  }
  // Fields after the name: state, then 3..24 as the kernel numbers them.
  void process(int pid, const std::string& name, std::uint64_t ticks, std::uint64_t start_ticks, long rss_pages) {
    std::string fields = "S";
    for (int field = 4; field <= 52; ++field) {
      std::string value = "0";
      if (field == 14) value = std::to_string(ticks);
      if (field == 22) value = std::to_string(start_ticks);
      if (field == 24) value = std::to_string(rss_pages);
      fields += " " + value;
    }
    write(std::to_string(pid) + "/stat", std::to_string(pid) + " (" + name + ") " + fields + "\n");
  }
  testing::TempDir dir;
};

TEST_F(ProcFixture, ReadsNamesCpuMemoryAndStartTimes) {
  const long tick = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  write("stat", "cpu  1 2 3\nbtime 1000000\n");
  write("uptime", "100.00 50.00\n");
  process(10, "odd) (name", 0, 0, 0);
  process(11, "busy", 0, 10 * tick, 2 * 1048576 / page);
  process(12, "future", 0, 1'000'000'000LL * tick, 0);
  write("self/stat", "garbage");
  write("13/status", "no stat file");  // vanished between listing and reading
  platform::ProcfsProcessTable table(dir.path());
  table.refresh();
  write("uptime", "102.00 50.00\n");
  process(11, "busy", static_cast<std::uint64_t>(tick), 10 * tick, 2 * 1048576 / page);  // one second of CPU in two
  table.refresh();

  platform::SimulatedDesktopWindows windows;
  SnapshotSources sources;
  sources.processes = &table;
  sources.now = [] { return SystemTime(seconds(1'000'100)); };
  int sleeps = 0;
  sources.sleep = [&](milliseconds d) {
    EXPECT_GE(d, milliseconds(250));
    ++sleeps;
  };
  auto list = table.processes();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "odd) (name");
  EXPECT_FLOAT_EQ(list[1].cpu_percent, 50.0f);
  EXPECT_EQ(list[1].resident_bytes, 2u * 1048576u);
  EXPECT_EQ(list[1].start_time, 1'000'010u);
  for (const auto& p : list) EXPECT_FALSE(std::isnan(p.cpu_percent));

  // Through a snapshot: elapsed from the start time, 0 for a future one.
  write("uptime", "102.00 50.00\n");  // no time passed: no CPU figure, never NaN
  auto snapshot = take_snapshot(sources, false);
  EXPECT_EQ(sleeps, 1);
  ASSERT_EQ(snapshot.top_processes.size(), 3u);
  for (const auto& p : snapshot.top_processes) {
    EXPECT_EQ(p.cpu_percent, 0.0f);
    if (p.name == "busy") {
      EXPECT_EQ(p.elapsed_secs, 90u);
      EXPECT_EQ(p.memory_mb, 2u);
    }
    if (p.name == "future") {
      EXPECT_EQ(p.elapsed_secs, 0u);
    }
  }
}

TEST(SnapshotSourcesTest, MissingPartsStayEmpty) {
  platform::SimulatedDesktopWindows windows;
  windows.set_visible_windows("Mail|||Inbox");
  SnapshotSources sources;
  sources.windows = &windows;
  auto s = take_snapshot(sources, true);  // no screen source: no text
  EXPECT_FALSE(s.active_window);
  EXPECT_EQ(s.visible_windows.size(), 1u);
  EXPECT_FALSE(s.ocr_text);
  windows.set_frontmost("   \n");
  EXPECT_FALSE(take_snapshot(sources, false).active_window);
}

class ScreenshotFile : public ::testing::Test {
 protected:
  ScreenshotFile() {
    sources.screen = &screen;
    sources.screenshot_prefix = (dir.path() / "talvex_ocr_").string();
    sources.now = [] { return SystemTime(nanoseconds(1'700'000'000'123'456'789)); };
  }
  fs::path expected_path() const { return dir.path() / "talvex_ocr_1700000000123456789.png"; }

  testing::TempDir dir;
  platform::SimulatedScreenText screen;
  SnapshotSources sources;
};

TEST_F(ScreenshotFile, PrivateFileRemovedAfterRecognition) {
  screen.set_text("  Hello\nWorld  ");
  auto s = take_snapshot(sources, true);
  EXPECT_EQ(s.ocr_text, "Hello\nWorld");
  auto captures = screen.captures();
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].path, expected_path());
  EXPECT_EQ(captures[0].mode, 0600u);
  EXPECT_EQ(screen.recognised(), std::vector<fs::path>{expected_path()});
  EXPECT_FALSE(fs::exists(expected_path()));
}

TEST_F(ScreenshotFile, RemovedAfterFailedRecognitionOrCapture) {
  screen.set_text(std::nullopt);
  EXPECT_FALSE(take_snapshot(sources, true).ocr_text);
  EXPECT_FALSE(fs::exists(expected_path()));
  screen.set_text("text");
  screen.set_capture_fails(true);
  EXPECT_FALSE(take_snapshot(sources, true).ocr_text);
  EXPECT_TRUE(screen.recognised().size() == 1u);  // only the first run recognised
  EXPECT_FALSE(fs::exists(expected_path()));
}

TEST_F(ScreenshotFile, PlantedFileOrLinkIsNeverFollowedOrWritten) {
  screen.set_text("text");
  const fs::path target = dir.path() / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, expected_path());
  EXPECT_FALSE(take_snapshot(sources, true).ocr_text);
  EXPECT_TRUE(screen.captures().empty());
  EXPECT_TRUE(fs::is_symlink(expected_path()));
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep");
  fs::remove(expected_path());
  std::ofstream(expected_path()) << "planted";
  EXPECT_FALSE(take_snapshot(sources, true).ocr_text);
  EXPECT_TRUE(screen.captures().empty());
  EXPECT_TRUE(fs::exists(expected_path()));  // not ours: left alone
}

TEST_F(ScreenshotFile, NotAskedNothingCaptured) {
  screen.set_text("text");
  EXPECT_FALSE(take_snapshot(sources, false).ocr_text);
  EXPECT_TRUE(screen.captures().empty());
}

}  // namespace
}  // namespace talvex::activity
