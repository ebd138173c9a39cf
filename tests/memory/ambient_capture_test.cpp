#include "memory/ambient_capture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include "common/log.h"

namespace talvex::memory {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultText =
    "{\n  \"screenshotEnabled\": true,\n  \"ocrEnabled\": true,\n  \"maxOcrChars\": 500\n}";

// A temporary folder of its own per test.
class TempDir : public talvex::testing::TempDir {
 public:
  TempDir() : talvex::testing::TempDir("talvex-ambient") {}
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::optional<log::Record> find_record(const log::Capture& logs, std::string_view message) {
  for (auto& r : logs.records()) {
    if (r.message == message) return r;
  }
  return std::nullopt;
}

std::string field(const log::Record& record, std::string_view key) {
  for (const auto& f : record.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

TEST(AmbientCaptureSettingsFile, ParsesObjectAndArrayForms) {
  struct Case {
    const char* text;
    AmbientCaptureSettings expected;
  };
  const Case cases[] = {
      {kDefaultText, {}},
      {R"({"maxOcrChars": 120, "ocrEnabled": false, "screenshotEnabled": true, "theme": "dark"})", {true, false, 120}},
      {"[false, true, 42]", {false, true, 42}},
      {" \n {\"screenshotEnabled\":false,\"ocrEnabled\":false,\"maxOcrChars\":0} \n", {false, false, 0}},
      {R"({"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":100000})", {true, true, 100000}},
      {"[true,true,18446744073709551615]", {true, true, 18446744073709551615ull}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_ambient_capture_settings(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(AmbientCaptureSettingsFile, RefusesMalformedSettings) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"screenshotEnabled":true,"maxOcrChars":5})", "missing field `ocrEnabled` at line 1 column 42"},
      {R"({"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":5} x)", "trailing characters at line 1 column 62"},
      {R"({"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 60"},
      {R"({"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":2.5})",
       "invalid type: floating point `2.5`, expected u64 at line 1 column 61"},
      {R"({"screenshotEnabled":"yes","ocrEnabled":true,"maxOcrChars":5})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 26"},
      {R"({"screenshotEnabled":true,"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":5})",
       "duplicate field `screenshotEnabled` at line 1 column 50"},
      {"[true, true]", "invalid length 2, expected struct AmbientCaptureSettings with 3 elements at line 1 column 12"},
      {"[true, true, 5, 6]", "invalid length 4, expected fewer elements in array at line 1 column 18"},
      {"\"settings\"", "invalid type: string \"settings\", expected struct AmbientCaptureSettings at line 1 column 10"},
  };
  for (const auto& [text, message] : cases) {
    const auto parsed = parse_ambient_capture_settings(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(AmbientCaptureSettingsFile, WritesTheFiveLineForm) {
  EXPECT_EQ(format_ambient_capture_settings({}), kDefaultText);
  EXPECT_EQ(format_ambient_capture_settings({false, true, 42}),
            "{\n  \"screenshotEnabled\": false,\n  \"ocrEnabled\": true,\n  \"maxOcrChars\": 42\n}");
}

class AmbientCaptureLoad : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "ambient-capture.json"; }
  // Only the settings file itself may be left in the folder (no temporaries).
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }

  TempDir dir;
  AmbientCapture controls;
  log::Capture logs;
};

TEST_F(AmbientCaptureLoad, FirstStartWritesDefaultsAndSecondStartLoadsThem) {
  controls.load(dir.path());
  EXPECT_EQ(read_text(file()), kDefaultText);
  EXPECT_EQ(controls.settings(), AmbientCaptureSettings{});
  EXPECT_EQ(controls.settings_path(), file());
  EXPECT_FALSE(logs.contains("settings loaded"));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"ambient-capture.json"});

  AmbientCapture second_start;
  second_start.load(dir.path());
  const auto loaded = find_record(logs, "ambient-capture: settings loaded");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->level, log::Level::Debug);
  EXPECT_EQ(loaded->target, "talvex_lib::features::unified_memory::settings");
  EXPECT_EQ(field(*loaded, "path"), file().string());
}

TEST_F(AmbientCaptureLoad, MissingDataFolderIsCreated) {
  const fs::path nested = dir.path() / "a" / "b";
  controls.load(nested);
  EXPECT_EQ(read_text(nested / "ambient-capture.json"), kDefaultText);
}

TEST_F(AmbientCaptureLoad, LoadedValuesAreKeptUncappedAndResavedInCanonicalOrder) {
  write_text(file(), R"({"maxOcrChars": 9000, "ocrEnabled": false, "screenshotEnabled": true, "extra": 1})");
  controls.load(dir.path());
  EXPECT_EQ(controls.settings(), (AmbientCaptureSettings{true, false, 9000}));

  controls.persist(controls.settings());
  EXPECT_EQ(read_text(file()),
            "{\n  \"screenshotEnabled\": true,\n  \"ocrEnabled\": false,\n  \"maxOcrChars\": 9000\n}");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"ambient-capture.json"});
}

TEST_F(AmbientCaptureLoad, UnparsableFileKeepsDefaultsAndIsLeftAlone) {
  const std::string bad = R"({"screenshotEnabled": false, "maxOcrChars": 10})";
  write_text(file(), bad);
  controls.load(dir.path());
  EXPECT_EQ(controls.settings(), AmbientCaptureSettings{});
  EXPECT_EQ(read_text(file()), bad);
  const auto warning = find_record(logs, "ambient-capture: parse failed, using defaults");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->level, log::Level::Warn);
  EXPECT_EQ(field(*warning, "error"), "missing field `ocrEnabled` at line 1 column 47");
  EXPECT_FALSE(logs.contains("settings loaded"));
}

TEST_F(AmbientCaptureLoad, FileThatExistsButCannotBeReadIsNeverOverwritten) {
  // Not UTF-8: unreadable as text, but it is the user's file.
  const std::string not_utf8 = "{\"screenshotEnabled\": false \xff\xfe}";
  write_text(file(), not_utf8);
  controls.load(dir.path());
  EXPECT_EQ(read_text(file()), not_utf8);
  EXPECT_EQ(controls.settings(), AmbientCaptureSettings{});
  EXPECT_TRUE(logs.contains("ambient-capture: read settings failed, using defaults"));

  // A folder where the file should be cannot be read either.
  fs::remove(file());
  fs::create_directory(file());
  AmbientCapture again;
  again.load(dir.path());
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(again.settings(), AmbientCaptureSettings{});
}

TEST_F(AmbientCaptureLoad, WithoutDataFolderNothingIsEverWritten) {
  controls.load(Result<fs::path>(fail("no home folder")));
  const auto warning = find_record(logs, "ambient-capture: app_data_dir unavailable");
  ASSERT_TRUE(warning);
  EXPECT_EQ(field(*warning, "error"), "no home folder");
  EXPECT_FALSE(controls.settings_path());

  controls.replace_settings({false, false, 7});
  controls.persist(controls.settings());
  EXPECT_EQ(controls.settings(), (AmbientCaptureSettings{false, false, 7}));
  EXPECT_TRUE(logs.contains("ambient-capture: persist skipped, no settings path resolved"));
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(AmbientCaptureLoad, WriteFailureIsLoggedAndKeepsMemorySettings) {
  // A plain file where the data folder should be: neither the folder nor the
  // settings file can be made.
  const fs::path blocked = dir.path() / "blocked";
  write_text(blocked, "x");
  controls.load(blocked);
  EXPECT_TRUE(logs.contains("ambient-capture: write settings failed"));
  EXPECT_EQ(controls.settings(), AmbientCaptureSettings{});
  EXPECT_EQ(read_text(blocked), "x");
}

TEST(AmbientCaptureLock, PoisonedSettingsReadAsDefaultsAndWritesAreDropped) {
  TempDir dir;
  AmbientCapture controls;
  controls.load(dir.path());
  controls.replace_settings({false, false, 1});
  try {
    auto guard = controls.settings_lock().write();
    ASSERT_TRUE(guard);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(controls.settings(), AmbientCaptureSettings{});
  controls.replace_settings({true, false, 2});
  EXPECT_EQ(controls.settings(), AmbientCaptureSettings{});
  // The persist still writes what it is given.
  controls.persist({true, false, 2});
  EXPECT_EQ(read_text(dir.path() / "ambient-capture.json"),
            "{\n  \"screenshotEnabled\": true,\n  \"ocrEnabled\": false,\n  \"maxOcrChars\": 2\n}");
}

TEST(EyeAwake, LogsOnlyChanges) {
  struct Case {
    std::vector<bool> calls;
    std::vector<std::string> logged;
  };
  const std::string paused = "eye: awake state changed \u2192 ambient capture paused";
  const std::string resumed = "eye: awake state changed \u2192 ambient capture resumed";
  const Case cases[] = {
      {{true, true}, {}},
      {{false}, {paused}},
      {{false, false}, {paused}},
      {{false, true, true}, {paused, resumed}},
  };
  for (const auto& c : cases) {
    AmbientCapture controls;
    log::Capture logs;
    for (bool awake : c.calls) controls.set_eye_awake(awake);
    EXPECT_EQ(logs.messages(), c.logged);
    EXPECT_EQ(controls.eye_awake(), c.calls.back());
    for (const auto& r : logs.records()) {
      EXPECT_EQ(r.level, log::Level::Info);
      EXPECT_EQ(field(r, "awake"), r.message == paused ? "false" : "true");
    }
  }
}

TEST(AgentFill, DepthClampsAtZeroWithOneWarning) {
  AmbientCapture controls;
  log::Capture logs;
  controls.begin_agent_fill();
  EXPECT_EQ(controls.agent_fill_depth(), 1);
  controls.end_agent_fill();
  EXPECT_EQ(controls.agent_fill_depth(), 0);
  controls.end_agent_fill();
  EXPECT_EQ(controls.agent_fill_depth(), 0);

  int warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.level == log::Level::Warn) {
      ++warnings;
      EXPECT_EQ(r.message, "agent-fill: end called without matching begin \u2014 clamped at 0");
      EXPECT_TRUE(r.fields.empty());
    }
  }
  EXPECT_EQ(warnings, 1);
  const auto begin = find_record(logs, "agent-fill: begin");
  ASSERT_TRUE(begin);
  EXPECT_EQ(field(*begin, "depth"), "1");
  const auto end = find_record(logs, "agent-fill: end");
  ASSERT_TRUE(end);
  EXPECT_EQ(field(*end, "depth"), "0");
}

TEST(AgentFill, KeepsCaptureLiveWhileTheEyeSleeps) {
  AmbientCapture controls;
  EXPECT_TRUE(controls.live());
  controls.set_eye_awake(false);
  EXPECT_FALSE(controls.live());
  controls.begin_agent_fill();
  EXPECT_TRUE(controls.live());
  controls.end_agent_fill();
  EXPECT_FALSE(controls.live());
}

TEST(AgentFill, ConcurrentBeginsAreNeverLostToTheClamp) {
  AmbientCapture controls;
  log::Capture logs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        controls.begin_agent_fill();
        controls.end_agent_fill();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(controls.agent_fill_depth(), 0);
  for (const auto& r : logs.records()) EXPECT_NE(r.level, log::Level::Warn) << r.message;
}

}  // namespace
}  // namespace talvex::memory
