// The tracker's commands through the dispatch, on simulated platform sources
// and the application's real services.

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/reports.h"
#include "activity/tracker.h"
#include "activity_test_support.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "platform/desktop_windows.h"
#include "platform/process_table.h"
#include "platform/screen_text.h"
#include "runtime/app.h"
#include "runtime/services.h"
#include "runtime/test_support.h"
#include "support/command_app.h"

namespace talvex::activity {
namespace {

using namespace std::chrono;

class TrackerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    sources->windows = windows;
    sources->processes = processes;
    sources->screen = screen;
    windows->set_frontmost("Code|||42|||main.rs — proj");
    windows->set_visible_windows("Code|||main.rs — proj, Mail|||Inbox");
    processes->set_processes({{42, "code", 3.0f, 200 * 1048576, 0}});
    screen->set_text("on screen");
    auto registry = std::make_shared<commands::Registry>();
    TrackerWiring wiring{sources, nullptr, [this] { return privacy.load(); }, [](milliseconds) {}};
    ASSERT_TRUE(register_tracker_commands(*registry, std::move(wiring)).ok());
    ASSERT_TRUE(register_report_commands(*registry, [] { return ReportInstant{1'741'003'200, 0}; }).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root");
  }
  void TearDown() override { app->services().stop_all(seconds(5)); }

  runtime::Answer call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return runtime::test::invoke(*app, command, std::move(args));
  }

  testing::TempDir dir;
  std::shared_ptr<TrackerSources> sources = std::make_shared<TrackerSources>();
  std::shared_ptr<platform::SimulatedDesktopWindows> windows = std::make_shared<platform::SimulatedDesktopWindows>();
  std::shared_ptr<platform::SimulatedProcessTable> processes = std::make_shared<platform::SimulatedProcessTable>();
  std::shared_ptr<platform::SimulatedScreenText> screen = std::make_shared<platform::SimulatedScreenText>();
  std::atomic<bool> privacy{false};
  std::unique_ptr<runtime::App> app;
};

TEST_F(TrackerCommands, WithoutStateOnlyTheSnapshotAnswers) {
  for (const char* command : {"activity_tracker_start", "activity_tracker_stop", "activity_tracker_is_running",
                              "activity_tracker_live_state", "activity_tracker_available_dates"}) {
    const auto answer = call(command);
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(nlohmann::json::parse(answer.json),
              std::string("state not managed for field `state` on command `") + command +
                  "`. You must call `.manage()` before using this command");
  }
  const auto snapshot = call("activity_tracker_snapshot");
  ASSERT_TRUE(snapshot.ok) << snapshot.json;
  const auto json = nlohmann::json::parse(snapshot.json);
  EXPECT_EQ(json["active_window"]["pid"], 42);
  EXPECT_EQ(json["active_window"]["document_hint"], "main.rs");
  EXPECT_EQ(json["visible_windows"].size(), 2u);
  EXPECT_EQ(json["top_processes"][0]["memory_mb"], 200);
  EXPECT_EQ(json["ocr_text"], "on screen");
  EXPECT_EQ(processes->refreshes(), 2);
}

TEST_F(TrackerCommands, SnapshotInPrivacyModeReadsNoScreen) {
  privacy = true;
  const auto json = nlohmann::json::parse(call("activity_tracker_snapshot").json);
  EXPECT_TRUE(json["ocr_text"].is_null());
  EXPECT_TRUE(screen->captures().empty());
}

TEST_F(TrackerCommands, OneLoopRunningAtOnceAndStopEndsItBeforeItsFirstTick) {
  auto state = std::make_shared<ActivityTrackerState>(dir.path() / "activity");
  app->manage(state);
  EXPECT_EQ(call("activity_tracker_is_running").json, "false");
  EXPECT_EQ(call("activity_tracker_stop").json, "null");  // stopped: nothing changes
  EXPECT_EQ(call("activity_tracker_start").json, "null");
  EXPECT_EQ(call("activity_tracker_is_running").json, "true");
  EXPECT_EQ(call("activity_tracker_start").json, "null");
  EXPECT_EQ(app->services().names(), std::vector<std::string>{"activity-tracker"});

  EXPECT_EQ(call("activity_tracker_stop").json, "null");
  EXPECT_EQ(call("activity_tracker_is_running").json, "false");
  EXPECT_TRUE(app->services().stop("activity-tracker", seconds(5)));  // ended at its wait
  EXPECT_EQ(processes->refreshes(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "activity" / "LIVE.md"));

  // A later start runs a loop of its own.
  EXPECT_EQ(call("activity_tracker_start").json, "null");
  EXPECT_TRUE(app->services().running("activity-tracker-2"));
  EXPECT_EQ(call("activity_tracker_stop").json, "null");
  EXPECT_TRUE(app->services().stop("activity-tracker-2", seconds(5)));
}

TEST_F(TrackerCommands, ReportsReadTheStateFolder) {
  setenv("TZ", "UTC0", 1);
  tzset();
  const auto folder = dir.path() / "activity";
  std::filesystem::create_directories(folder);
  app->manage(std::make_shared<ActivityTrackerState>(folder));
  std::ofstream(folder / "2025-03-03.md") << "# Activity Log today\n";
  std::ofstream(folder / "LIVE.md") << "live";
  EXPECT_EQ(call("activity_tracker_live_state").json, R"("live")");
  EXPECT_EQ(call("activity_tracker_today_summary").json, R"("# Activity Log today\n")");
  EXPECT_EQ(call("activity_tracker_available_dates").json, R"(["2025-03-03"])");
  EXPECT_EQ(call("activity_tracker_last_n_minutes", {{"minutes", 5}}).json,
            R"("No activity recorded between 11:55 on 03 Mar and 12:00 on 03 Mar.")");
  const auto bad = call("activity_tracker_last_n_hours", {{"hours", -5}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(nlohmann::json::parse(bad.json),
            "invalid args `hours` for command `activity_tracker_last_n_hours`: invalid value: integer `-5`, expected u64");
  const auto huge = call("activity_tracker_last_n_hours", {{"hours", std::numeric_limits<std::uint64_t>::max()}});
  EXPECT_FALSE(huge.ok);
}

}  // namespace
}  // namespace talvex::activity
