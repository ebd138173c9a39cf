// Archived records are held out of the mirror's texts and the recall index
// and read back from the tree when something asks for them.

#include <algorithm>
#include <string>
#include <string_view>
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

std::string with_text_replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The open reads archived records without their texts; a value that reader
// does not take is read in full, so a broken one of either state fails as
// the full reader words it, and an archived one in another layout still
// opens as archived.
TEST_F(Archived, BrokenValuesFailAsTheFullReaderWordsThemAndOthersReopen) {
  {
    auto store = open();
    ASSERT_TRUE(store->upsert({at("old", "zebra crossing", 0), "key-old"}).ok());
    ASSERT_TRUE(store->upsert({at("mid", "lion pride", 10), std::nullopt}).ok());
    ASSERT_TRUE(store->upsert({at("new", "zebra herd", 20), std::nullopt}).ok());
  }
  std::string archived;
  std::string live;
  {
    auto db = KvStore::open(config().path);
    ASSERT_TRUE(db.ok());
    auto records = (*db)->tree("records");
    archived = *(*(*db)->get(*records, "old"));
    live = *(*(*db)->get(*records, "mid"));
  }
  ASSERT_NE(archived.find(R"("quality_state":"Archived")"), std::string::npos);
  const struct {
    const char* key;
    std::string value;
    const char* fault;
  } broken[] = {  // in key order: a scan fails with the first
      {"b-archived-cut", archived.substr(0, archived.size() / 2), "EOF while parsing"},
      {"b-archived-field", with_text_replaced(archived, R"("importance_score":0.5,)", ""),
       "missing field `importance_score` at line 1"},
      {"b-archived-score", with_text_replaced(archived, R"("importance_score":0.5)", R"("importance_score":1e39)"),
       "number out of range"},
      {"b-archived-text", with_text_replaced(archived, "zebra crossing", "zebra \xff crossing"),
       "invalid unicode code point at line 1"},
      {"b-archived-time", with_text_replaced(archived, R"("expires_at_unix_ms":null)", R"("expires_at_unix_ms":1.5)"),
       "invalid type: floating point `1.5`, expected u64"},
      {"b-live-kind", with_text_replaced(live, R"("kind":"Episodic")", R"("kind":"episodic")"),
       "unknown variant `episodic`"},
      {"b-live-text", with_text_replaced(live, "lion pride", "lion \xff pride"), "invalid unicode code point"},
  };
  // Spaced out and with a member the layout lacks: read in full, archived.
  const std::string spaced = with_text_replaced(
      with_text_replaced(with_text_replaced(archived, R"("id":"old")", R"("id":"old-spaced")"), R"({"id")",
                         R"({ "extra": [1], "id")"),
      "zebra crossing", "zebra spaced");
  ASSERT_NE(spaced.find(R"("idempotency_key":"key-old")"), std::string::npos);
  const auto write_raw = [&](bool with_broken) {
    auto db = KvStore::open(config().path);
    ASSERT_TRUE(db.ok());
    auto records = (*db)->tree("records");
    ASSERT_TRUE((*db)->put(*records, "old-spaced", spaced).ok());
    for (const auto& b : broken) {
      if (with_broken) {
        ASSERT_TRUE((*db)->put(*records, b.key, b.value).ok());
      } else {
        ASSERT_TRUE((*db)->remove(*records, b.key).ok());
      }
    }
  };
  write_raw(true);
  {
    auto store = open();
    for (const auto& b : broken) {
      SCOPED_TRACE(b.key);
      const auto want = decode_stored_record(b.value);
      ASSERT_FALSE(want.ok());
      auto got = store->get_record(b.key);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().display(), want.error().display());
      EXPECT_NE(got.error().display().find(b.fault), std::string::npos) << got.error().display();
    }
    auto scan = store->scan_records();
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error().display(), decode_stored_record(broken[0].value).error().display());
    auto recalled = memory_store_recall(*store, query("zebra"));
    ASSERT_FALSE(recalled.ok());
    EXPECT_EQ(recalled.error().display(), scan.error().display());
  }

  write_raw(false);
  for (int start = 0; start < 2; ++start) {  // the repaired store, twice
    auto store = open();
    auto all = store->scan_records();
    ASSERT_TRUE(all.ok()) << all.error().display();
    std::vector<std::string> listed;
    for (const auto& s : *all) listed.push_back(s.record.id + ":" + s.record.content);
    EXPECT_EQ(listed, (std::vector<std::string>{"mid:lion pride", "new:zebra herd", "old:zebra crossing",
                                                "old-spaced:zebra spaced"}));
    for (const char* id : {"old", "old-spaced"}) {
      auto got = store->get_record(id);
      ASSERT_TRUE(got.ok() && *got) << id;
      EXPECT_EQ((*got)->record.quality_state, MemoryQualityState::kArchived);
      EXPECT_EQ((*got)->idempotency_key, "key-old");
    }

    auto plain = memory_store_recall(*store, query("zebra"));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(ids(*plain), std::vector<std::string>{"new"});
    RecallQuery with = query("zebra");
    with.filters.include_archived = true;
    with.filters.historical_mode = RecallHistoricalMode::kIncludeHistorical;
    auto archived_too = memory_store_recall(*store, with);
    ASSERT_TRUE(archived_too.ok()) << archived_too.error().display();
    auto found = ids(*archived_too);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"new", "old", "old-spaced"}));
    // The outline keeps the key: writing the record again under it is a
    // replay, which leaves it archived.
    auto replay = store->upsert({at("old", "zebra again", 30), "key-old"});
    ASSERT_TRUE(replay.ok()) << replay.error().display();
    EXPECT_TRUE(replay->already_stored);
  }
}

}  // namespace
}  // namespace talvex::memory
