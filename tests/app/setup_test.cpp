// The set-up step on a headless application over a temporary root: what a
// first and a second start leave behind, and that a failing step does not
// stop the ones after it.

#include "app/setup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "activity/database.h"
#include "activity/ocr_model_dir.h"
#include "activity/screenshot_timer_state.h"
#include "activity/tracker.h"
#include "common/log.h"
#include "extensions/inngest_state.h"
#include "extensions/sidecar.h"
#include "memory/ambient_capture.h"
#include "memory/voice_memory_store.h"
#include "overlay/visual_overlay_state.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "voice/keepawake.h"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;

using talvex::testing::TempDir;

// Waits for something a started task does; fails the test after 10 s.
bool eventually(const std::function<bool()>& done) { return talvex::testing::wait_until(done, std::chrono::seconds(10)); }

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "";
}

// Names of the tables, triggers and indexes in a SQLite file.
std::set<std::string> schema_names(const fs::path& file) {
  sqlite3* db = nullptr;
  std::set<std::string> names;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return names;
}

bool logged(const log::Capture& capture, const std::string& message) {
  for (const auto& m : capture.messages()) {
    if (m == message) return true;
  }
  return false;
}

// One start of the program: its own application, database slot and settings.
struct Start {
  explicit Start(const fs::path& root, std::function<void(runtime::Builder&)> prepare = {}) {
    runtime::Builder builder;
    builder.manage(std::make_shared<extensions::InngestState>());
    builder.manage(std::make_shared<overlay::VisualOverlayState>());
    if (prepare) prepare(builder);
    runtime::Context context;
    context.identifier = "com.example.setup-test";
    context.data_root = root;
    context.resource_dir = root / "resources";
    app = std::move(builder.build(std::move(context))).value();
    services.activity_db = &db;
    services.ambient_capture = &ambient;
  }

  Status setup() { return app_setup(*app, services); }

  activity::ActivityDb db;
  memory::AmbientCapture ambient;
  SetupServices services;
  std::unique_ptr<runtime::App> app;
};

TEST(Setup, FirstStartCreatesEverythingAndTheSecondLoadsTheSettings) {
  TempDir root;
  const fs::path data = root.path() / "data";
  {
    log::Capture capture;
    Start first(root.path());
    ASSERT_TRUE(first.setup().ok());

    EXPECT_TRUE(fs::is_directory(root.path() / "cache" / "ocr-models"));
    EXPECT_EQ(activity::ocr_model_dir().get(), root.path() / "cache" / "ocr-models");
    EXPECT_TRUE(fs::is_directory(data / "activity"));
    EXPECT_TRUE(fs::is_directory(data / "voice_memory"));
    EXPECT_TRUE(first.db.is_open());
    const auto names = schema_names(data / "data" / "memory.sqlite");
    for (const char* name : {"frames", "frames_fts", "activity_sessions", "activity_live", "idx_frames_captured",
                             "idx_frames_app", "idx_frames_retention", "idx_sess_started", "frames_ai", "frames_ad",
                             "frames_au"}) {
      EXPECT_TRUE(names.count(name)) << name;
    }
    EXPECT_EQ(read(data / "ambient-capture.json"), memory::format_ambient_capture_settings({}));
    EXPECT_FALSE(logged(capture, "ambient-capture: settings loaded"));
    EXPECT_TRUE(logged(capture, "ocr: cache dir set to " + (root.path() / "cache" / "ocr-models").string()));
    EXPECT_TRUE(logged(capture, "Opening voice memory store"));

    auto& app = *first.app;
    EXPECT_NE(app.try_state<activity::ScreenshotTimerState>(), nullptr);
    EXPECT_NE(app.try_state<memory::VoiceMemoryState>(), nullptr);
    auto tracker = app.try_state<activity::ActivityTrackerState>();
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->activity_dir, data / "activity");
    EXPECT_EQ(tracker->interval_secs, 10u);
    EXPECT_EQ(tracker->recorder.with([](const activity::ActivityRecorder& r) { return r.alert_after_minutes; }), 30u);
    EXPECT_FALSE(activity::activity_tracker_is_running(*tracker));
    EXPECT_TRUE(eventually([&] { return activity::has_memory_hook(*tracker); }));

    auto sidecar = app.try_state<extensions::SidecarState>();
    ASSERT_NE(sidecar, nullptr);
    EXPECT_EQ(sidecar->socket_path, data / "extension-host.sock");
    EXPECT_FALSE(fs::exists(sidecar->socket_path));
    auto inngest = app.try_state<extensions::InngestState>();
    EXPECT_TRUE(eventually([&] { return inngest->sidecar.get() == sidecar; }));
    EXPECT_TRUE(eventually([&] { return logged(capture, "Extension host sidecar initialized successfully"); }));
  }
  {
    log::Capture capture;
    Start second(root.path());
    ASSERT_TRUE(second.setup().ok());
    EXPECT_TRUE(logged(capture, "ambient-capture: settings loaded"));
    EXPECT_TRUE(second.db.is_open());
    // The store of the first start was closed with its application.
    EXPECT_NE(second.app->try_state<memory::VoiceMemoryState>(), nullptr);
    for (const auto& m : capture.messages()) {
      EXPECT_EQ(m.find("failed"), std::string::npos) << m;
    }
  }
}

// Paths under the data, cache and configuration roots whose mode is not the
// user's alone: folders 0700, programs 0700, every other file 0600.
std::vector<std::string> not_private(const fs::path& root) {
  std::vector<std::string> out;
  for (const char* top : {"data", "cache", "config"}) {
    const fs::path base = root / top;
    if (!fs::exists(base)) continue;
    std::vector<fs::path> paths{base};
    for (const auto& entry : fs::recursive_directory_iterator(base)) paths.push_back(entry.path());
    for (const auto& path : paths) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
      const unsigned mode = info.st_mode & 0777;
      const bool ok = S_ISDIR(info.st_mode) ? mode == 0700 : (mode == 0600 || mode == 0700);
      if (!ok) out.push_back(fs::relative(path, root).string() + " " + std::to_string(mode));
    }
  }
  return out;
}

// Under a umask that leaves files readable by others, first starts running
// at once (each racing its own folder creators), and one over folders an
// older run left open, end with nothing others can read.
TEST(Setup, EverythingItMakesIsTheUsersAloneWhateverTheUmask) {
  const ::mode_t was = ::umask(022);
  std::vector<std::unique_ptr<TempDir>> roots;
  for (int i = 0; i < 4; ++i) roots.push_back(std::make_unique<TempDir>());
  // An older run's leftovers, readable by all.
  const fs::path old = roots[0]->path() / "data";
  fs::create_directories(old / "overlay-drawings");
  std::ofstream(old / "ambient-capture.json") << "{}";
  std::ofstream(old / "overlay-drawings" / "1-t.json") << "{}";
  for (const fs::path& p : {old, old / "overlay-drawings"}) ::chmod(p.c_str(), 0755);
  ::chmod((old / "overlay-drawings" / "1-t.json").c_str(), 0644);
  {
    std::vector<std::unique_ptr<Start>> starts;
    for (const auto& root : roots) starts.push_back(std::make_unique<Start>(root->path()));
    std::vector<std::thread> threads;
    for (auto& start : starts) threads.emplace_back([&start] { EXPECT_TRUE(start->setup().ok()); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < starts.size(); ++i) {
      auto tracker = starts[i]->app->try_state<activity::ActivityTrackerState>();
      ASSERT_NE(tracker, nullptr);
      EXPECT_TRUE(eventually([&] { return activity::has_memory_hook(*tracker); }));
      EXPECT_TRUE(eventually([&] { return fs::exists(roots[i]->path() / "data" / "overlay.sock"); }));
    }
  }
  ::umask(was);
  for (const auto& root : roots) {
    EXPECT_TRUE(fs::exists(root->path() / "data" / "data" / "memory.sqlite"));
    EXPECT_TRUE(fs::exists(root->path() / "data" / "voice_memory" / "data.mdb"));
    EXPECT_EQ(not_private(root->path()), std::vector<std::string>{}) << root->path();
  }
}

// Frames that aged out while the program was away are not the open's work
// (it runs before the windows show): the start-up hands them to the pool,
// which drops them with no user of the database asking.
TEST(Setup, FramesThatAgedOutWhileAwayGoOnThePoolAfterTheStart) {
  TempDir root;
  const fs::path file = root.path() / "data" / "data" / "memory.sqlite";
  log::Capture quiet;
  {
    Start first(root.path());
    ASSERT_TRUE(first.setup().ok());
    const std::int64_t now = activity::system_now_ms();
    for (std::int64_t at : {now - activity::kFrameRetentionMs - 60'000, now - 60'000}) {
      ASSERT_TRUE(activity::store_frame(first.db, {"App", "Win", "frame " + std::to_string(at), at}).ok());
    }
  }
  const auto frames = [&] {
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM frames", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
  };
  ASSERT_EQ(frames(), 2);
  Start next(root.path());
  ASSERT_TRUE(next.setup().ok());
  EXPECT_TRUE(eventually([&] { return frames() == 1; })) << frames();
}

TEST(Setup, AFolderInPlaceOfTheDatabaseLeavesMarkdownOnlyTrackingAndTheRestRuns) {
  TempDir root;
  const fs::path data = root.path() / "data";
  fs::create_directories(data / "data" / "memory.sqlite");

  log::Capture capture;
  Start start(root.path());
  ASSERT_TRUE(start.setup().ok());

  bool warned = false;
  for (const auto& record : capture.records()) {
    if (record.message.rfind("activity sqlite bridge init failed (markdown-only mode): ", 0) == 0) {
      warned = record.level == log::Level::Warn;
    }
  }
  EXPECT_TRUE(warned);
  EXPECT_FALSE(start.db.is_open());
  EXPECT_EQ(start.db.lock().error(), "activity db not initialized");
  // The tracker still runs on its Markdown logs, and the later steps ran.
  auto tracker = start.app->try_state<activity::ActivityTrackerState>();
  ASSERT_NE(tracker, nullptr);
  EXPECT_NE(start.app->try_state<memory::VoiceMemoryState>(), nullptr);
  EXPECT_NE(start.app->try_state<extensions::SidecarState>(), nullptr);
  EXPECT_TRUE(eventually([&] { return activity::has_memory_hook(*tracker); }));
}

TEST(Setup, FailingFolderStepsAreLoggedAndTheStepsAfterThemRun) {
  TempDir root;
  // Files where set-up wants folders.
  touch(root.path() / "cache");
  touch(root.path() / "data" / "activity");
  touch(root.path() / "data" / "voice_memory");

  log::Capture capture;
  Start start(root.path());
  ASSERT_TRUE(start.setup().ok());

  const auto has_prefix = [&](const std::string& prefix) {
    for (const auto& m : capture.messages()) {
      if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(has_prefix("ocr: failed to create cache dir " + (root.path() / "cache" / "ocr-models").string() + ": "));
  EXPECT_TRUE(has_prefix("activity-tracker init failed: create activity dir: "));
  EXPECT_TRUE(has_prefix("Voice memory store failed to open: backend error: failed to create "));
  // Without an activity folder there is no tracker and no database.
  EXPECT_EQ(start.app->try_state<activity::ActivityTrackerState>(), nullptr);
  EXPECT_FALSE(start.db.is_open());
  EXPECT_EQ(start.app->try_state<memory::VoiceMemoryState>(), nullptr);
  // The settings step before and the sidecar step after still did their work.
  EXPECT_TRUE(fs::exists(root.path() / "data" / "ambient-capture.json"));
  EXPECT_NE(start.app->try_state<extensions::SidecarState>(), nullptr);
}

TEST(Setup, StatesRegisteredBeforeSetUpAreKept) {
  TempDir root;
  auto timer = std::make_shared<activity::ScreenshotTimerState>();
  auto sidecar = std::make_shared<extensions::SidecarState>("n", "s", "k");
  Start start(root.path(), [&](runtime::Builder& b) { b.manage(timer).manage(sidecar); });
  log::Capture quiet;
  ASSERT_TRUE(start.setup().ok());
  EXPECT_EQ(start.app->try_state<activity::ScreenshotTimerState>(), timer);
  EXPECT_EQ(start.app->try_state<extensions::SidecarState>(), sidecar);
  // The slot gets the record the commands and the exit path will see.
  auto inngest = start.app->try_state<extensions::InngestState>();
  EXPECT_TRUE(eventually([&] { return inngest->sidecar.get() == sidecar; }));
}

TEST(Setup, TheKeepAwakeHolderRunsOnItsNamedThreadOncePerProcess) {
  TempDir root;
  log::Capture quiet;
  for (int i = 0; i < 2; ++i) {
    Start start(root.path() / std::to_string(i));
    ASSERT_TRUE(start.setup().ok());
  }
  auto sender = voice::keepawake_sender().get();
  ASSERT_TRUE(sender.has_value());
  EXPECT_TRUE(sender->send(voice::KeepAwakeCommand::Acquire));
  const auto holders = [] {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      if (read(task.path() / "comm") == "voice-keepawake\n") ++count;
    }
    return count;
  };
  EXPECT_TRUE(eventually([&] { return holders() == 1; }));
}

TEST(SetupBaseFolder, AppDataThenHomeThenNone) {
  const fs::path home_base = fs::path("/home/u") / "Library" / "Application Support" / "com.quentar.talvex";
  struct Case {
    Result<fs::path> app_data;
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {fs::path("/data/app"), std::string("/home/u"), fs::path("/data/app")},
      {fail("unknown path"), std::string("/home/u"), home_base},
      {fail("unknown path"), std::nullopt, std::nullopt},
      {fail("unknown path"), std::string("/home/\xff"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base_data_folder(c.app_data, c.home), c.expected);
}

TEST(SetupSidecar, NodeProgramIsTheFirstThatExistsElseTheBareName) {
  TempDir dir;
  const fs::path resources = dir.path() / "resources";
  const fs::path missing = dir.path() / "missing-node";
  const fs::path present = dir.path() / "present-node";
  touch(present);

  EXPECT_EQ(choose_node_program(resources, {missing}), fs::path("node"));
  EXPECT_EQ(choose_node_program(resources, {missing, present}), present);
  // Kind and rights play no part: a folder counts.
  fs::create_directories(resources / "node" / "bin" / "node");
  EXPECT_EQ(choose_node_program(resources, {present}), resources / "node" / "bin" / "node");
}

TEST(SetupSidecar, ScriptPrefersTheDevelopmentCopyThenTheBundledOne) {
  TempDir dir;
  const fs::path resources = dir.path() / "resources";
  const fs::path source = dir.path() / "tree" / "src-app";
  const fs::path development = dir.path() / "tree" / "sidecar" / "extension-host" / "dist" / "index.js";
  const fs::path bundled = resources / "extension-host" / "dist" / "index.js";

  struct Case {
    std::optional<std::string> source_dir;
    bool development_exists;
    bool bundled_exists;
    fs::path expected;
    std::string line;  // empty: no line
  };
  const std::vector<Case> cases = {
      {source.string(), true, true, development, "Using development extension host path: " + development.string()},
      {source.string() + "/", true, false, development, "Using development extension host path: " + development.string()},
      {source.string(), false, true, bundled, "Using bundled extension host path: " + bundled.string()},
      {std::nullopt, true, true, bundled, "Using bundled extension host path: " + bundled.string()},
      {source.string(), false, false, development, ""},
      {std::nullopt, false, false, bundled, ""},
      {std::string("/"), false, false, bundled, ""},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(dir.path() / "tree", ignored);
    fs::remove_all(resources, ignored);
    if (c.development_exists) touch(development);
    if (c.bundled_exists) touch(bundled);
    log::Capture capture;
    EXPECT_EQ(choose_extension_host_script(c.source_dir, resources), c.expected) << c.source_dir.value_or("(unset)");
    const auto messages = capture.messages();
    if (c.line.empty()) {
      EXPECT_TRUE(messages.empty()) << messages.front();
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{c.line});
    }
  }
}

}  // namespace
}  // namespace talvex::app
