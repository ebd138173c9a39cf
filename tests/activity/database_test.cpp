#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "activity/commands.h"
#include "activity/database.h"
#include "activity_test_support.h"
#include "common/log.h"

namespace talvex::activity {
namespace {

using namespace talvex::activity::testing;

TEST_F(OpenDb, CreatesTheCompleteSchemaInWalMode) {
  ASSERT_TRUE(fs::is_regular_file(file()));
  RawDb raw(file());
  for (const char* name : {"frames", "frames_fts", "activity_sessions", "activity_live", "idx_frames_captured",
                           "idx_frames_app", "idx_frames_retention", "idx_sess_started", "frames_ai", "frames_ad",
                           "frames_au"}) {
    EXPECT_EQ(raw.integer(std::string("SELECT count(*) FROM sqlite_master WHERE name='") + name + "'"), 1) << name;
  }
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
}

TEST_F(OpenDb, ReopeningKeepsDataAndASecondOpenOfTheSameSlotIsIgnored) {
  ASSERT_TRUE(store_frame(db, {"Editor", "notes.txt", "kept across starts", kNow}).ok());

  ActivityDb second_start([this] { return now; });
  ASSERT_TRUE(second_start.open(dir.path()).ok());
  EXPECT_EQ(search_frames(second_start, "kept", 0, kNow, 10)->size(), 1u);

  // The slot is filled once: a later open elsewhere changes nothing.
  TempDir elsewhere;
  ASSERT_TRUE(db.open(elsewhere.path()).ok());
  EXPECT_FALSE(fs::exists(elsewhere.path() / "data"));
  EXPECT_EQ(search_frames(db, "kept", 0, kNow, 10)->size(), 1u);
}

TEST(ActivityDbOpen, FailureLeavesMarkdownOnlyModeAndEveryUseFails) {
  struct Case {
    const char* name;
    void (*block)(const fs::path& root);
  };
  const Case cases[] = {
      {"folder in place of the file", [](const fs::path& root) { fs::create_directories(root / "data" / "memory.sqlite"); }},
      {"file in place of the folder", [](const fs::path& root) { std::ofstream(root / "data") << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.block(dir.path());
    ActivityDb db;
    log::Capture logs;
    open_activity_database(db, dir.path());
    EXPECT_FALSE(db.is_open());
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].target, "talvex_lib::features::activity_tracker::commands");
    EXPECT_EQ(records[0].message.rfind("activity sqlite bridge init failed (markdown-only mode): ", 0), 0u)
        << records[0].message;

    EXPECT_EQ(activity_search_frames(db, {"word"}).error(), "activity db not initialized");
    EXPECT_EQ(activity_sessions_sqlite(db, {}).error(), "activity db not initialized");
    EXPECT_EQ(activity_live_state_sqlite(db).error(), "activity db not initialized");
    // A blank query never reaches the database.
    EXPECT_EQ(*activity_search_frames(db, {" \t "}), nlohmann::ordered_json::array());

    mirror_frame(db, {"App", "Win", "text", 1});
    mirror_live(db, {});
    mirror_session(db, {"App", "Win", std::nullopt, 0, 10'000, 10});
    EXPECT_TRUE(logs.contains("activity db frame mirror: activity db not initialized"));
    EXPECT_TRUE(logs.contains("activity db live mirror: activity db not initialized"));
    EXPECT_TRUE(logs.contains("activity db session mirror: activity db not initialized"));
    for (const auto& r : logs.records()) {
      if (r.message.find("mirror") != std::string::npos) {
        EXPECT_EQ(r.level, log::Level::Debug);
        EXPECT_EQ(r.target, "talvex_lib::features::activity_tracker::recorder");
      }
    }
  }
}

TEST(ActivityDbOpen, ProcessWideDatabaseIsEmptyUntilOpened) {
  EXPECT_EQ(lock_activity_db().error(), "activity db not initialized");
  TempDir dir;
  open_activity_database(dir.path());
  EXPECT_TRUE(activity_db().is_open());
  EXPECT_TRUE(lock_activity_db().ok());
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "data" / "memory.sqlite"));
}

TEST(ActivityDbRetention, FramesOlderThanFourteenDaysGoAtTheNextStart) {
  TempDir dir;
  std::int64_t now = kNow;
  {
    ActivityDb first([&] { return now; });
    ASSERT_TRUE(first.open(dir.path()).ok());
    // Far in the past at the first start, so all are kept then.
    for (std::int64_t age : {kFrameRetentionMs + 1, kFrameRetentionMs, std::int64_t{1}}) {
      ASSERT_TRUE(store_frame(first, {"App", "Win", "retained " + std::to_string(age), kNow - age}).ok());
    }
    EXPECT_EQ(search_frames(first, "retained", 0, kNow, 10)->size(), 3u);
  }
  // Whoever takes the connection first after the start, a reader or a
  // writer, finds the aged frames gone, though the open itself left them.
  for (const bool reader_first : {true, false}) {
    SCOPED_TRACE(reader_first ? "a reader first" : "a writer first");
    TempDir copy;
    fs::create_directories(copy.path() / "data");
    fs::copy_file(dir.path() / "data" / "memory.sqlite", copy.path() / "data" / "memory.sqlite");
    ActivityDb next_start([&] { return now; });
    ASSERT_TRUE(next_start.open(copy.path()).ok());
    RawDb raw(copy.path() / "data" / "memory.sqlite");
    EXPECT_EQ(raw.integer("SELECT count(*) FROM frames"), 3);

    if (!reader_first) {
      ASSERT_TRUE(store_live(next_start, {"App", std::nullopt, std::nullopt, std::nullopt, std::nullopt}).ok());
    }
    const auto hits = search_frames(next_start, "retained", 0, kNow, 10);
    ASSERT_TRUE(hits.ok());
    std::vector<std::int64_t> kept;
    for (const auto& h : *hits) kept.push_back(kNow - h.captured_ms);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::int64_t>{1, kFrameRetentionMs}));

    // The delete trigger took the old text out of the full-text index too.
    EXPECT_EQ(raw.integer("SELECT count(*) FROM frames"), 2);
    EXPECT_EQ(raw.integer("SELECT count(*) FROM frames_fts WHERE frames_fts MATCH '\"1209600001\"'"), 0);
  }
}

TEST(ActivityDbRetention, PruningWhileOpenDeletesWhatAgedOutSinceTheStart) {
  TempDir dir;
  std::int64_t now = kNow;
  ActivityDb db([&] { return now; });
  ASSERT_TRUE(db.open(dir.path()).ok());
  for (std::int64_t at : {kNow - 10, kNow, kNow + 10}) {
    ASSERT_TRUE(store_frame(db, {"App", "Win", "aging " + std::to_string(at), at}).ok());
  }
  ASSERT_TRUE(prune_frames(db).ok());
  EXPECT_EQ(search_frames(db, "aging", 0, kNow + 10, 10)->size(), 3u);
  now = kNow + kFrameRetentionMs + 1;  // the first two are past the age now
  ASSERT_TRUE(prune_frames(db).ok());
  const auto hits = search_frames(db, "aging", 0, kNow + 10, 10);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].captured_ms, kNow + 10);
}

TEST_F(OpenDb, AHolderThatFailsPoisonsTheConnection) {
  try {
    auto lock = db.lock();
    ASSERT_TRUE(lock.ok());
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(db.lock().error(), "activity db mutex poisoned");
  EXPECT_EQ(activity_search_frames(db, {"word"}).error(), "activity db mutex poisoned");
  EXPECT_EQ(activity_live_state_sqlite(db).error(), "activity db mutex poisoned");
  log::Capture logs;
  mirror_frame(db, {"App", "Win", "text", 1});
  EXPECT_TRUE(logs.contains("activity db frame mirror: activity db mutex poisoned"));
}

// A default file system layer that tells when a connection starts waiting
// for a lock: SQLite's busy timeout sleeps through it.
class SleepWatch {
 public:
  SleepWatch() {
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "talvex-sleep-watch";
    vfs_.pNext = nullptr;
    vfs_.xSleep = &SleepWatch::sleep;
    instance_ = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SleepWatch() {
    sqlite3_vfs_register(base_, 1);
    sqlite3_vfs_unregister(&vfs_);
    instance_ = nullptr;
  }
  // Waits until a connection sleeps for a lock or `done` is called, and
  // tells whether it slept.
  bool wait_for_sleep() {
    std::unique_lock l(mutex_);
    cv_.wait(l, [&] { return slept_ || done_; });
    return slept_;
  }
  void done() {
    {
      std::lock_guard l(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }

 private:
  static int sleep(sqlite3_vfs*, int microseconds) {
    {
      std::lock_guard l(instance_->mutex_);
      instance_->slept_ = true;
    }
    instance_->cv_.notify_all();
    return instance_->base_->xSleep(instance_->base_, microseconds);
  }

  static inline SleepWatch* instance_ = nullptr;
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool slept_ = false;
  bool done_ = false;
};

TEST(ActivityDbBusy, AWriterWaitsForAnotherConnectionsLock) {
  SleepWatch watch;
  TempDir dir;
  ActivityDb db([] { return kNow; });
  ASSERT_TRUE(db.open(dir.path()).ok());

  RawDb holder(dir.path() / "data" / "memory.sqlite");
  holder.exec("BEGIN IMMEDIATE");
  holder.exec("INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES('Holder',NULL,'held text'," +
              std::to_string(kNow - 1) + ")");

  Status written = fail("not run");
  std::thread writer([&] {
    written = store_frame(db, {"Writer", std::nullopt, "waited text", kNow});
    watch.done();
  });
  const bool waited = watch.wait_for_sleep();
  holder.exec("COMMIT");
  EXPECT_TRUE(waited) << "the writer did not wait for the lock";
  writer.join();

  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(search_frames(db, "text", 0, kNow, 10)->size(), 2u);
}

}  // namespace
}  // namespace talvex::activity

namespace talvex::activity {
namespace {

using namespace talvex::activity::testing;

TEST_F(OpenDb, ConcurrentWritersAndReadersShareTheOneConnection) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (!store_frame(db, {"App", "Win", "parallel " + std::to_string(t), t * 100 + i}).ok()) ++failures;
        if (!store_live(db, {"App", std::nullopt, std::nullopt, std::nullopt, std::nullopt}).ok()) ++failures;
        if (!search_frames(db, "parallel", 0, kNow, 5).ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  RawDb raw(file());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM frames"), 200);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM frames_fts WHERE frames_fts MATCH '\"parallel\"'"), 200);
}

}  // namespace
}  // namespace talvex::activity
