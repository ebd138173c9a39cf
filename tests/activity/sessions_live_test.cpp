#include <gtest/gtest.h>

#include "activity/commands.h"
#include "activity/database.h"
#include "activity_test_support.h"

namespace talvex::activity {
namespace {

using namespace talvex::activity::testing;

constexpr std::int64_t kDay = 86'400'000;

SessionMirror session(std::int64_t started_ms, std::int64_t duration_secs = 60) {
  return {"Editor", "notes.txt", std::nullopt, started_ms, started_ms + duration_secs * 1000, duration_secs};
}

// Fills the table directly, in one transaction.
void fill_sessions(RawDb& raw, std::int64_t first_started_ms, int count) {
  raw.exec("BEGIN");
  for (int i = 0; i < count; ++i) {
    raw.exec("INSERT INTO activity_sessions(app_name,window_title,document,started_ms,ended_ms,duration_secs) "
             "VALUES('App','Win',NULL," + std::to_string(first_started_ms + i) + ",0,60)");
  }
  raw.exec("COMMIT");
}

TEST_F(OpenDb, SessionsShorterThanFiveSecondsAreNotStored) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 0}, {4, 0}, {5, 1}, {3600, 1}};
  RawDb raw(file());
  for (const auto& [duration, stored] : cases) {
    raw.exec("DELETE FROM activity_sessions");
    ASSERT_TRUE(store_session(db, session(kNow, duration)).ok());
    EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_sessions"), stored) << duration;
  }
}

TEST_F(OpenDb, EachInsertPrunesToTheNewestTenThousand) {
  RawDb raw(file());
  fill_sessions(raw, 1000, 10'000);
  ASSERT_TRUE(store_session(db, session(50'000)).ok());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_sessions"), 10'000);
  EXPECT_EQ(raw.integer("SELECT min(started_ms) FROM activity_sessions"), 1001);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_sessions WHERE started_ms = 50000"), 1);

  // A session older than all the others is the one that goes.
  ASSERT_TRUE(store_session(db, session(5)).ok());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_sessions"), 10'000);
  EXPECT_EQ(raw.integer("SELECT min(started_ms) FROM activity_sessions"), 1001);
}

TEST_F(OpenDb, SessionsCommandDefaultsToTheLastDayNewestFirst) {
  for (std::int64_t started : {kNow - kDay - 1, kNow - kDay, kNow - 10, kNow, kNow + 1}) {
    ASSERT_TRUE(store_session(db, session(started)).ok());
  }
  const auto answer = activity_sessions_sqlite(db, {});
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::vector<std::int64_t> starts;
  for (const auto& row : *answer) starts.push_back(row["started_ms"].get<std::int64_t>());
  EXPECT_EQ(starts, (std::vector<std::int64_t>{kNow, kNow - 10, kNow - kDay}));
  EXPECT_EQ((*answer)[0].dump(),
            R"({"app_name":"Editor","window_title":"notes.txt","document":null,"started_ms":1760000000000,)"
            R"("ended_ms":1760000060000,"duration_secs":60})");

  const auto all = activity_sessions_sqlite(db, {0, INT64_MAX, std::nullopt});
  EXPECT_EQ(all->size(), 5u);
}

TEST_F(OpenDb, SessionsLimitDefaultsToFiftyWithNoUpperBound) {
  RawDb raw(file());
  fill_sessions(raw, kNow - 5000, 1001);
  const std::pair<std::optional<std::uint64_t>, std::size_t> cases[] = {
      {std::nullopt, 50}, {0, 0}, {1000, 1000}, {UINT64_MAX, 1001}};
  for (const auto& [limit, expected] : cases) {
    const auto answer = activity_sessions_sqlite(db, {std::nullopt, std::nullopt, limit});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->size(), expected);
  }
}

TEST_F(OpenDb, UnreadableSessionRowsAreLeftOut) {
  RawDb raw(file());
  raw.exec("INSERT INTO activity_sessions(app_name,window_title,document,started_ms,ended_ms,duration_secs) "
           "VALUES('App','Win',X'01'," + std::to_string(kNow) + ",0,60)");
  ASSERT_TRUE(store_session(db, session(kNow - 1)).ok());
  const auto answer = activity_sessions_sqlite(db, {});
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0]["started_ms"], kNow - 1);
}

TEST_F(OpenDb, LiveRowIsNullUntilWrittenThenStampedAtEachWrite) {
  EXPECT_EQ(*activity_live_state_sqlite(db), nullptr);

  now = kNow + 5;
  ASSERT_TRUE(store_live(db, {"Editor", "notes.txt", "notes.txt - Editor", kNow - 60'000, "some text"}).ok());
  EXPECT_EQ(activity_live_state_sqlite(db)->dump(),
            R"({"active_app":"Editor","active_document":"notes.txt","window_title":"notes.txt - Editor",)"
            R"("session_started_ms":1759999940000,"captured_ms":1760000000005,"raw_text":"some text"})");

  now = kNow + 10'000;
  ASSERT_TRUE(store_live(db, {}).ok());
  EXPECT_EQ(activity_live_state_sqlite(db)->dump(),
            R"({"active_app":null,"active_document":null,"window_title":null,"session_started_ms":null,)"
            R"("captured_ms":1760000010000,"raw_text":null})");
  RawDb raw(file());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_live"), 1);
}

}  // namespace
}  // namespace talvex::activity

namespace talvex::activity {
namespace {

using namespace talvex::activity::testing;

// The kept rows are those the plain "NOT IN the newest 10,000" prune keeps,
// on a table with many equal start times.
TEST_F(OpenDb, RangePruneKeepsWhatTheNotInPruneKeeps) {
  RawDb raw(file());
  raw.exec("CREATE TABLE plain (id INTEGER PRIMARY KEY AUTOINCREMENT, app_name TEXT NOT NULL, window_title TEXT NOT "
           "NULL, document TEXT, started_ms INTEGER NOT NULL, ended_ms INTEGER NOT NULL, duration_secs INTEGER NOT "
           "NULL); CREATE INDEX idx_plain_started ON plain(started_ms DESC)");
  raw.exec("BEGIN");
  for (int i = 0; i < 12'000; ++i) {
    raw.exec("INSERT INTO activity_sessions(app_name,window_title,document,started_ms,ended_ms,duration_secs) "
             "VALUES('App','Win',NULL," + std::to_string(1000 + (i * 7919) % 3000) + ",0,60)");
  }
  raw.exec("INSERT INTO plain SELECT * FROM activity_sessions");
  raw.exec("COMMIT");
  ASSERT_TRUE(store_session(db, session(2000)).ok());
  raw.exec("INSERT INTO plain(app_name,window_title,document,started_ms,ended_ms,duration_secs) "
           "VALUES('Editor','notes.txt',NULL,2000,62000,60)");
  raw.exec("DELETE FROM plain WHERE id NOT IN (SELECT id FROM plain ORDER BY started_ms DESC LIMIT 10000)");
  EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_sessions"), 10'000);
  EXPECT_EQ(raw.text("SELECT group_concat(id) FROM (SELECT id FROM activity_sessions ORDER BY id)"),
            raw.text("SELECT group_concat(id) FROM (SELECT id FROM plain ORDER BY id)"));
}

TEST_F(OpenDb, FailedPruneTakesTheInsertBackWithIt) {
  RawDb raw(file());
  fill_sessions(raw, 1000, 10'000);
  raw.exec("CREATE TRIGGER no_delete BEFORE DELETE ON activity_sessions BEGIN SELECT RAISE(ABORT, 'kept'); END");
  const auto written = store_session(db, session(50'000));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "kept");
  EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_sessions"), 10'000);
  EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_sessions WHERE started_ms = 50000"), 0);
  raw.exec("DROP TRIGGER no_delete");
  ASSERT_TRUE(store_session(db, session(50'000)).ok());  // no transaction left open
  EXPECT_EQ(raw.integer("SELECT count(*) FROM activity_sessions WHERE started_ms = 50000"), 1);
}

}  // namespace
}  // namespace talvex::activity
