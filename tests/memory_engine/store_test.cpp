#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

using testing::base_record;
using testing::FakeClock;
using testing::kDayMs;
using testing::TempDir;

class StoreTest : public ::testing::Test {
 protected:
  MemoryStoreConfig config(MemoryEngineConfig engine = MemoryEngineConfig::application()) {
    return MemoryStoreConfig{dir_.path() / "voice_memory", engine, EmbeddingProvider::disabled()};
  }
  std::shared_ptr<MemoryStore> open(MemoryEngineConfig engine = MemoryEngineConfig::application()) {
    auto store = MemoryStore::open(config(engine), clock_.clock());
    EXPECT_TRUE(store.ok()) << store.error().display();
    return store.ok() ? *store : nullptr;
  }
  // A record created and updated now.
  MemoryRecord fresh(std::string id, std::string content = "hello") {
    MemoryRecord r = base_record(std::move(id));
    r.content = std::move(content);
    r.created_at_unix_ms = clock_.now_ms();
    r.updated_at_unix_ms = clock_.now_ms();
    return r;
  }
  // Writes straight into the trees while no store has the folder open.
  void with_raw_trees(const std::function<void(KvStore&, KvStore::Tree, KvStore::Tree)>& edit) {
    auto db = KvStore::open(dir_.path() / "voice_memory");
    ASSERT_TRUE(db.ok()) << db.error();
    auto records = (*db)->tree("records");
    auto idempotency = (*db)->tree("idempotency");
    ASSERT_TRUE(records.ok() && idempotency.ok());
    edit(**db, *records, *idempotency);
  }

  TempDir dir_;
  FakeClock clock_;
};

TEST_F(StoreTest, ReplayKeepsTheFirstWrite) {
  auto store = open();
  auto first = store->upsert({fresh("rec-1", "first"), "k"});
  ASSERT_TRUE(first.ok()) << first.error().display();
  EXPECT_FALSE(first->already_stored);
  auto replay = store->upsert({fresh("rec-1", "second"), "k"});
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(replay->record_id, "rec-1");
  EXPECT_TRUE(replay->already_stored);
  auto stored = store->get_record("rec-1");
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->record.content, "first");
  EXPECT_EQ((*stored)->idempotency_key, "k");
}

TEST_F(StoreTest, KeyOfAnotherRecordConflicts) {
  auto store = open();
  ASSERT_TRUE(store->upsert({fresh("rec-1"), "k"}).ok());
  auto other = store->upsert({fresh("rec-2"), "k"});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().display(), "conflict: idempotency key already belongs to record rec-1");
  EXPECT_FALSE(store->get_record("rec-2")->has_value());
}

TEST_F(StoreTest, KeyIsScopedByAllFiveScopeParts) {
  auto store = open();
  ASSERT_TRUE(store->upsert({fresh("base"), "k"}).ok());
  const std::vector<std::pair<const char*, std::function<void(MemoryScope&)>>> cases = {
      {"tenant", [](MemoryScope& s) { s.tenant_id = "other"; }},
      {"namespace", [](MemoryScope& s) { s.namespace_ = "other"; }},
      {"actor", [](MemoryScope& s) { s.actor_id = "other"; }},
      {"conversation", [](MemoryScope& s) { s.conversation_id = "c"; }},
      {"session", [](MemoryScope& s) { s.session_id = "s"; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    MemoryRecord r = fresh(std::string("rec-") + name);
    change(r.scope);
    auto result = store->upsert({r, "k"});
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_FALSE(result->already_stored);
  }
  EXPECT_EQ(idempotency_key_text(fresh("x").scope, "k"), "talvex\x1fvoice\x1fuser\x1f\x1f\x1fk");
}

TEST_F(StoreTest, StaleMappingIsClearedAndWrittenAsNew) {
  ASSERT_TRUE(open()->upsert({fresh("rec-1", "old"), "k"}).ok());
  with_raw_trees([](KvStore& db, KvStore::Tree records, KvStore::Tree) { ASSERT_TRUE(*db.remove(records, "rec-1")); });
  auto store = open();
  auto result = store->upsert({fresh("rec-1", "new"), "k"});
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_FALSE(result->already_stored);
  EXPECT_EQ((*store->get_record("rec-1"))->record.content, "new");
}

TEST_F(StoreTest, NewKeyRemovesTheOldMapping) {
  auto store = open();
  ASSERT_TRUE(store->upsert({fresh("rec-1", "v1"), "k1"}).ok());
  auto rekeyed = store->upsert({fresh("rec-1", "v2"), "k2"});
  ASSERT_TRUE(rekeyed.ok());
  EXPECT_TRUE(rekeyed->already_stored);
  EXPECT_EQ((*store->get_record("rec-1"))->record.content, "v2");
  // The old key is free again; the new one replays.
  auto reuse = store->upsert({fresh("rec-2"), "k1"});
  ASSERT_TRUE(reuse.ok()) << reuse.error().display();
  EXPECT_FALSE(reuse->already_stored);
  auto replay = store->upsert({fresh("rec-1", "v3"), "k2"});
  ASSERT_TRUE(replay.ok());
  EXPECT_TRUE(replay->already_stored);
  EXPECT_EQ((*store->get_record("rec-1"))->record.content, "v2");
}

TEST_F(StoreTest, AgeAndExpiryMaintenance) {
  const std::uint64_t now = clock_.now_ms();
  const struct {
    const char* name;
    std::function<void(MemoryRecord&)> change;
    bool kept;
  } cases[] = {
      {"31 days old, deleted by its own upsert", [&](MemoryRecord& r) { r.created_at_unix_ms = now - 31 * kDayMs; }, false},
      {"exactly 30 days old kept", [&](MemoryRecord& r) { r.created_at_unix_ms = now - 30 * kDayMs; }, true},
      {"expires now", [&](MemoryRecord& r) { r.expires_at_unix_ms = now; }, false},
      {"expires now + 1", [&](MemoryRecord& r) { r.expires_at_unix_ms = now + 1; }, true},
      {"pinned is exempt",
       [&](MemoryRecord& r) {
         r.scope.trust_level = MemoryTrustLevel::kPinned;
         r.created_at_unix_ms = now - 40 * kDayMs;
         r.expires_at_unix_ms = now - 1;
       },
       true},
      {"quality Deleted is left alone", [&](MemoryRecord& r) {
         r.quality_state = MemoryQualityState::kDeleted;
         r.expires_at_unix_ms = now;
       },
       true},
  };
  auto store = open();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecord r = fresh("age-" + std::to_string(n++));
    c.change(r);
    auto result = store->upsert({r, "key-" + r.id});
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(store->get_record(r.id)->has_value(), c.kept);
    if (!c.kept) {
      // Its mapping went with it: the key can be reused by another id.
      EXPECT_TRUE(store->upsert({fresh("other-" + r.id), "key-" + r.id}).ok());
    }
  }
}

TEST_F(StoreTest, ArchiveAfterDays) {
  MemoryEngineConfig engine = MemoryEngineConfig::application();
  engine.archive_after_days = 2;
  auto store = open(engine);
  MemoryRecord old = fresh("old");
  old.created_at_unix_ms = clock_.now_ms() - 3 * kDayMs;
  ASSERT_TRUE(store->upsert({old, std::nullopt}).ok());
  const auto stored = (*store->get_record("old"))->record;
  EXPECT_EQ(stored.quality_state, MemoryQualityState::kArchived);
  EXPECT_EQ(stored.historical_state, MemoryHistoricalState::kHistorical);
  EXPECT_EQ(stored.updated_at_unix_ms, clock_.now_ms());
}

TEST_F(StoreTest, SizeLimitArchivesTheOldestLiveRecord) {
  const std::uint64_t now = clock_.now_ms();
  ASSERT_TRUE(open());  // creates the folder and trees
  with_raw_trees([&](KvStore& db, KvStore::Tree records, KvStore::Tree) {
    for (int i = 0; i < 2000; ++i) {
      MemoryRecord r = fresh("live-" + std::to_string(10000 + i));
      r.updated_at_unix_ms = now - 10'000 + static_cast<std::uint64_t>(i);
      ASSERT_TRUE(put_stored_record(db, records, {r, std::nullopt}).ok());
    }
    // Older than every live record, but not live or exempt: they never count.
    const std::pair<const char*, std::function<void(MemoryRecord&)>> others[] = {
        {"archived", [](MemoryRecord& r) { r.quality_state = MemoryQualityState::kArchived; }},
        {"suppressed", [](MemoryRecord& r) { r.quality_state = MemoryQualityState::kSuppressed; }},
        {"deleted", [](MemoryRecord& r) { r.quality_state = MemoryQualityState::kDeleted; }},
        {"pinned", [](MemoryRecord& r) { r.scope.trust_level = MemoryTrustLevel::kPinned; }},
        {"elsewhere", [](MemoryRecord& r) { r.scope.namespace_ = "other"; }},
    };
    for (const auto& [id, change] : others) {
      MemoryRecord r = fresh(id);
      r.updated_at_unix_ms = 1;
      change(r);
      ASSERT_TRUE(put_stored_record(db, records, {r, std::nullopt}).ok());
    }
  });
  auto store = open();
  ASSERT_TRUE(store->upsert({fresh("newest"), std::nullopt}).ok());
  auto all = store->scan_records();
  ASSERT_TRUE(all.ok());
  std::vector<std::string> archived;
  for (const auto& s : *all) {
    if (s.record.quality_state == MemoryQualityState::kArchived) archived.push_back(s.record.id);
  }
  EXPECT_EQ(archived, (std::vector<std::string>{"archived", "live-10000"}));
  const auto evicted = (*store->get_record("live-10000"))->record;
  EXPECT_EQ(evicted.historical_state, MemoryHistoricalState::kHistorical);
  EXPECT_EQ(evicted.updated_at_unix_ms, now);
  EXPECT_EQ((*store->get_record("pinned"))->record.quality_state, MemoryQualityState::kActive);
}

TEST_F(StoreTest, ArchiveStoredRecord) {
  ASSERT_TRUE(open());
  with_raw_trees([&](KvStore& db, KvStore::Tree records, KvStore::Tree) {
    StoredRecord archived{fresh("a"), "ka"};
    archived.record.quality_state = MemoryQualityState::kArchived;
    ASSERT_TRUE(put_stored_record(db, records, archived).ok());
    const auto before = *db.get(records, "a");
    auto again = archive_stored_record(db, records, archived, 99);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    EXPECT_EQ(*db.get(records, "a"), before);

    StoredRecord active{fresh("b"), "kb"};
    auto done = archive_stored_record(db, records, active, 99);
    ASSERT_TRUE(done.ok());
    EXPECT_TRUE(*done);
    auto read = decode_stored_record(**db.get(records, "b"));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->record.quality_state, MemoryQualityState::kArchived);
    EXPECT_EQ(read->record.historical_state, MemoryHistoricalState::kHistorical);
    EXPECT_EQ(read->record.updated_at_unix_ms, 99u);
    EXPECT_EQ(read->idempotency_key, "kb");
  });
}

TEST_F(StoreTest, DataPersistsAcrossReopen) {
  {
    auto store = open();
    ASSERT_TRUE(store->upsert({fresh("b"), "kb"}).ok());
    ASSERT_TRUE(store->upsert({fresh("a"), std::nullopt}).ok());
  }
  auto store = open();
  auto all = store->scan_records();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].record.id, "a");  // ascending key order
  EXPECT_EQ((*all)[1].record.id, "b");
  EXPECT_TRUE(store->upsert({fresh("b", "changed"), "kb"})->already_stored);
  EXPECT_EQ((*store->get_record("b"))->record.content, "hello");
}

TEST_F(StoreTest, KilledWriterLeavesCommittedRecordsReadable) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto store = MemoryStore::open(config(), clock_.clock());
    if (!store.ok()) ::_exit(2);
    for (int i = 0;; ++i) {
      if (!(*store)->upsert({fresh("batch-" + std::to_string(i)), std::nullopt}).ok()) ::_exit(3);
      if (::write(pipe_fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
    }
  }
  ::close(pipe_fds[1]);
  int last = -1;
  for (int i = 0; i < 25; ++i) ASSERT_EQ(::read(pipe_fds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto store = open();
  auto all = store->scan_records();
  ASSERT_TRUE(all.ok()) << all.error().display();
  std::set<std::string> ids;
  for (const auto& s : *all) ids.insert(s.record.id);
  for (int i = 0; i <= last; ++i) EXPECT_TRUE(ids.contains("batch-" + std::to_string(i))) << i;
}

TEST_F(StoreTest, BadStoredValuesFailCleanly) {
  ASSERT_TRUE(open());
  const std::string key_text = idempotency_key_text(fresh("x").scope, "bad");
  with_raw_trees([&](KvStore& db, KvStore::Tree records, KvStore::Tree idempotency) {
    ASSERT_TRUE(db.put(idempotency, key_text, "ab\xff").ok());
    ASSERT_TRUE(db.put(records, "broken", "{\"record\":1}").ok());
  });
  auto store = open();
  auto mapped = store->upsert({fresh("x"), "bad"});
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().display(),
            "backend error: stored idempotency mapping was not valid utf-8: invalid utf-8 sequence from index 2");
  auto decoded = store->get_record("broken");
  ASSERT_FALSE(decoded.ok());
  EXPECT_TRUE(decoded.error().display().starts_with("backend error: failed to decode stored record: invalid type"));
  auto scan = store->scan_records();
  ASSERT_FALSE(scan.ok());
  EXPECT_TRUE(scan.error().detail.starts_with("failed to decode stored record: "));
}

TEST_F(StoreTest, OverlongIdFailsWithABackendError) {
  auto store = open();
  auto result = store->upsert({fresh(std::string(600, 'x')), std::nullopt});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, MemoryStoreErrorKind::kBackend);
  EXPECT_TRUE(result.error().detail.starts_with("failed to read record: key of 600 bytes")) << result.error().detail;
  EXPECT_TRUE(store->upsert({fresh("ok"), std::nullopt}).ok());
}

TEST_F(StoreTest, ClockBeforeEpoch) {
  auto store = open();
  clock_.set(-5);
  auto result = store->upsert({fresh("early"), std::nullopt});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().display().starts_with("backend error: system clock error: ")) << result.error().display();
  // Written before the clock was read; the failure comes after.
  EXPECT_TRUE(store->get_record("early")->has_value());
}

TEST_F(StoreTest, ConcurrentUpsertsWithOneKeyLetOnlyOneIdIn) {
  auto store = open();
  std::vector<std::thread> threads;
  std::atomic<int> succeeded{0};
  std::atomic<int> conflicts{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto result = store->upsert({fresh("racer-" + std::to_string(t)), "shared"});
      if (result.ok()) {
        ++succeeded;
      } else if (result.error().kind == MemoryStoreErrorKind::kConflict) {
        ++conflicts;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), 1);
  EXPECT_EQ(conflicts.load(), 7);
}

TEST(StoreScope, ScopeMatches) {
  MemoryScope record = base_record().scope;
  record.conversation_id = "c";
  const struct {
    const char* name;
    std::function<void(MemoryScope&)> change;
    bool matches;
  } cases[] = {
      {"same", [](MemoryScope&) {}, true},
      {"other tenant", [](MemoryScope& q) { q.tenant_id = "x"; }, false},
      {"other namespace", [](MemoryScope& q) { q.namespace_ = "x"; }, false},
      {"other actor", [](MemoryScope& q) { q.actor_id = "x"; }, false},
      {"query conversation equal", [](MemoryScope& q) { q.conversation_id = "c"; }, true},
      {"query conversation differs", [](MemoryScope& q) { q.conversation_id = "d"; }, false},
      {"query session, record has none", [](MemoryScope& q) { q.session_id = "s"; }, false},
      {"source, labels and trust play no part",
       [](MemoryScope& q) {
         q.source = "x";
         q.labels = {"y"};
         q.trust_level = MemoryTrustLevel::kPinned;
       },
       true},
  };
  for (const auto& c : cases) {
    MemoryScope query = base_record().scope;
    c.change(query);
    EXPECT_EQ(scope_matches(record, query), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace talvex::memory
