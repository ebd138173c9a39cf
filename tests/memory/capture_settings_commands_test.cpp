// The three ambient-capture commands through the dispatch, on controls of
// the test's own with their file in a temporary folder.

#include "memory/capture_settings_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/command_app.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace talvex::memory {
namespace {

namespace fs = std::filesystem;

class CaptureSettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_capture_settings_commands(*registry, capture).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root");
  }
  std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return talvex::testing::call(*app, command, std::move(args));
  }
  std::string file_text() { return talvex::testing::read_text(file); }

  talvex::testing::TempDir dir;
  fs::path file = dir.path() / "ambient-capture.json";
  AmbientCapture capture;
  std::unique_ptr<runtime::App> app;
};

TEST_F(CaptureSettingsCommands, DefaultsInKeyOrderBeforeAnyFile) {
  EXPECT_EQ(call("get_ambient_capture_settings"), R"(ok {"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":500})");
  EXPECT_EQ(call("get_ambient_capture_status"),
            R"(ok {"settings":{"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":500},"eyeAwake":true})");
}

TEST_F(CaptureSettingsCommands, SetTable) {
  capture.load(dir.path());
  fs::remove(file);
  struct Case {
    nlohmann::json args;
    std::string answer;
  } cases[] = {
      {nlohmann::json::object(), R"(ok {"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":500})"},
      {{{"maxOcrChars", 100000}}, R"(ok {"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":8000})"},
      {{{"maxOcrChars", 0}, {"ocrEnabled", false}}, R"(ok {"screenshotEnabled":true,"ocrEnabled":false,"maxOcrChars":0})"},
      {{{"screenshotEnabled", nullptr}, {"maxOcrChars", nullptr}},
       R"(ok {"screenshotEnabled":true,"ocrEnabled":false,"maxOcrChars":0})"},
      {{{"screenshotEnabled", false}}, R"(ok {"screenshotEnabled":false,"ocrEnabled":false,"maxOcrChars":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_ambient_capture_settings", c.args), c.answer) << c.args.dump();
    EXPECT_EQ(file_text(), format_ambient_capture_settings(capture.settings())) << c.args.dump();
  }
}

TEST_F(CaptureSettingsCommands, BadArgumentsChangeNothing) {
  capture.load(dir.path());
  const std::string before = file_text();
  ASSERT_FALSE(before.empty());
  const std::pair<nlohmann::json, std::string> cases[] = {
      {-5, "err invalid args `maxOcrChars` for command `set_ambient_capture_settings`: invalid value: integer `-5`, "
           "expected u64"},
      {12.5, "err invalid args `maxOcrChars` for command `set_ambient_capture_settings`: invalid type: floating point "
             "`12.5`, expected u64"},
      {"500", "err invalid args `maxOcrChars` for command `set_ambient_capture_settings`: invalid type: string "
              "\"500\", expected u64"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(call("set_ambient_capture_settings", {{"maxOcrChars", value}, {"ocrEnabled", false}}), text);
  }
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(capture.settings(), AmbientCaptureSettings{});
}

TEST_F(CaptureSettingsCommands, EyeAwakeIsTheFlagOrAnAgentFill) {
  capture.set_eye_awake(false);
  EXPECT_NE(call("get_ambient_capture_status").find(R"("eyeAwake":false)"), std::string::npos);
  capture.begin_agent_fill();
  EXPECT_NE(call("get_ambient_capture_status").find(R"("eyeAwake":true)"), std::string::npos);
  capture.end_agent_fill();
  EXPECT_NE(call("get_ambient_capture_status").find(R"("eyeAwake":false)"), std::string::npos);
}

TEST_F(CaptureSettingsCommands, PoisonedLockReadsDefaultsWhileASetStillPersists) {
  capture.load(dir.path());
  capture.replace_settings({false, false, 42});
  try {
    auto guard = capture.settings_lock().write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("get_ambient_capture_settings"), R"(ok {"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":500})");
  EXPECT_EQ(call("set_ambient_capture_settings", {{"maxOcrChars", 7}}),
            R"(ok {"screenshotEnabled":true,"ocrEnabled":true,"maxOcrChars":7})");
  EXPECT_EQ(file_text(), format_ambient_capture_settings({true, true, 7}));
  EXPECT_EQ(capture.settings(), AmbientCaptureSettings{});
}

}  // namespace
}  // namespace talvex::memory
