// Archived records are held out of the mirror's texts and the recall index
// and read back from the tree when something asks for them.

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_engine/recall.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

using testing::base_record;
using testing::FakeClock;
using testing::TempDir;

class Archived : public ::testing::Test {
 protected:
  MemoryStoreConfig config() {
    MemoryEngineConfig engine = MemoryEngineConfig::application();
    engine.max_records_per_namespace = 2;
    return MemoryStoreConfig{dir_.path() / "voice_memory", engine, EmbeddingProvider::disabled()};
  }
  std::shared_ptr<MemoryStore> open() {
    auto store = MemoryStore::open(config(), clock_.clock());
    EXPECT_TRUE(store.ok()) << store.error().display();
    return store.ok() ? *store : nullptr;
  }
  MemoryRecord at(std::string id, std::string content, std::uint64_t offset) {
    MemoryRecord r = base_record(std::move(id));
    r.content = std::move(content);
    r.created_at_unix_ms = clock_.now_ms() - 1000 + offset;
    r.updated_at_unix_ms = r.created_at_unix_ms;
    return r;
  }
  // Three records in a namespace of two: the oldest, "old", is archived.
  void write_three(MemoryStore& store) {
    ASSERT_TRUE(store.upsert({at("old", "zebra crossing", 0), std::nullopt}).ok());
    ASSERT_TRUE(store.upsert({at("mid", "lion pride", 10), std::nullopt}).ok());
    ASSERT_TRUE(store.upsert({at("new", "zebra herd", 20), "key-new"}).ok());
  }
  static RecallQuery query(std::string text) {
    RecallQuery q;
    q.scope = base_record().scope;
    q.query_text = std::move(text);
    q.max_items = 10;
    return q;
  }
  static std::vector<std::string> ids(const RecallResult& r) {
    std::vector<std::string> out;
    for (const auto& h : r.hits) out.push_back(h.record.id);
    return out;
  }

  TempDir dir_;
  FakeClock clock_;
};

TEST_F(Archived, RecallsFindThemOnlyWhenTheyAskAndReadTheirWholeText) {
  for (int start = 0; start < 2; ++start) {  // as written, then from a reopened store
    auto store = open();
    if (start == 0) write_three(*store);
    auto plain = memory_store_recall(*store, query("zebra"));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(ids(*plain), std::vector<std::string>{"new"});

    RecallQuery with = query("zebra");
    with.filters.include_archived = true;
    with.filters.historical_mode = RecallHistoricalMode::kIncludeHistorical;  // archiving made it historical
    with.include_explanation = start == 1;
    auto archived = memory_store_recall(*store, with);
    ASSERT_TRUE(archived.ok()) << archived.error().display();
    ASSERT_EQ(archived->hits.size(), 2u);
    EXPECT_EQ(archived->candidate_count, 2u);
    const auto& old = archived->hits[0].record.id == "old" ? archived->hits[0] : archived->hits[1];
    EXPECT_EQ(old.record.id, "old");
    EXPECT_EQ(old.record.content, "zebra crossing");
    EXPECT_EQ(old.record.quality_state, MemoryQualityState::kArchived);

    RecallQuery listed = query("");
    listed.filters.quality_states = {MemoryQualityState::kArchived};
    listed.filters.historical_mode = RecallHistoricalMode::kIncludeHistorical;
    auto only = memory_store_recall(*store, listed);
    ASSERT_TRUE(only.ok());
    EXPECT_EQ(ids(*only), std::vector<std::string>{"old"});
  }
}

TEST_F(Archived, ReadsAnchorsAndReplaysSeeThem) {
  auto store = open();
  write_three(*store);
  auto got = store->get_record("old");
  ASSERT_TRUE(got.ok() && *got);
  EXPECT_EQ((*got)->record.content, "zebra crossing");

  auto all = store->scan_records();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].record.id, "mid");
  EXPECT_EQ((*all)[1].record.id, "new");
  EXPECT_EQ((*all)[2].record.id, "old");
  EXPECT_EQ((*all)[2].record.content, "zebra crossing");

  // An archived record still anchors a recall that does not return it
  // (archiving made it the newest by its update).
  RecallQuery after = query("zebra");
  after.filters.before_record_id = "old";
  auto anchored = memory_store_recall(*store, after);
  ASSERT_TRUE(anchored.ok()) << anchored.error().display();
  EXPECT_EQ(ids(*anchored), std::vector<std::string>{"new"});

  // Written again live, it is the newest and pushes "mid" out.
  MemoryRecord back = at("old", "zebra again", 30);
  auto replaced = store->upsert({back, std::nullopt});
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(replaced->already_stored);
  auto recalled = memory_store_recall(*store, query("zebra"));
  ASSERT_TRUE(recalled.ok());
  auto found = ids(*recalled);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"new", "old"}));
  auto mid = store->get_record("mid");
  ASSERT_TRUE(mid.ok() && *mid);
  EXPECT_EQ((*mid)->record.quality_state, MemoryQualityState::kArchived);
}

TEST_F(Archived, AnUnloadedStoreReadsItsRecordsOnceForItsFirstUsers) {
  {
    auto store = open();
    write_three(*store);
  }
  auto opened = MemoryStore::open_unloaded(config(), clock_.clock());
  ASSERT_TRUE(opened.ok());
  std::shared_ptr<MemoryStore> store = *opened;
  std::vector<std::thread> users;
  std::vector<std::size_t> hits(4);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    users.emplace_back([&, i] {
      auto r = memory_store_recall(*store, query("zebra lion"));
      hits[i] = r.ok() ? r->hits.size() : 99;
    });
  }
  EXPECT_TRUE(store->load().ok());
  for (auto& t : users) t.join();
  for (std::size_t n : hits) EXPECT_EQ(n, 2u);
}

}  // namespace
}  // namespace talvex::memory
