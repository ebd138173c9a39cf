// The store's recall and upsert against straight implementations over the
// decoded records: same results member by member, floats by their bits.

#include <bit>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "generator.h"
#include "memory_engine/embedding.h"
#include "memory_engine/recall.h"
#include "memory_engine/store.h"
#include "memory_engine/validate.h"
#include "reference_recall.h"

namespace talvex::memory {
namespace {

using testing::FakeClock;
using testing::Generator;
using testing::kDayMs;
using testing::TempDir;

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

void expect_same(const RecallScoreBreakdown& a, const RecallScoreBreakdown& b) {
  const float RecallScoreBreakdown::*members[] = {
      &RecallScoreBreakdown::lexical,  &RecallScoreBreakdown::semantic, &RecallScoreBreakdown::graph,
      &RecallScoreBreakdown::temporal, &RecallScoreBreakdown::metadata, &RecallScoreBreakdown::episodic,
      &RecallScoreBreakdown::salience, &RecallScoreBreakdown::curation, &RecallScoreBreakdown::importance,
      &RecallScoreBreakdown::total};
  for (std::size_t i = 0; i < std::size(members); ++i) {
    EXPECT_EQ(bits(a.*members[i]), bits(b.*members[i])) << "breakdown member " << i;
  }
}

void expect_same(const RecallExplanation& a, const RecallExplanation& b) {
  EXPECT_EQ(a.scoring_profile, b.scoring_profile);
  EXPECT_EQ(a.policy_profile, b.policy_profile);
  EXPECT_EQ(a.continuity_aware, b.continuity_aware);
  EXPECT_EQ(a.embedding_provider, b.embedding_provider);
  EXPECT_EQ(a.planning_trace, b.planning_trace);
  EXPECT_EQ(a.retrieval_channels, b.retrieval_channels);
  EXPECT_EQ(a.recall_key, b.recall_key);
  ASSERT_EQ(a.decisions.size(), b.decisions.size());
  for (std::size_t i = 0; i < a.decisions.size(); ++i) {
    SCOPED_TRACE("decision " + std::to_string(i));
    const RecallDecision& x = a.decisions[i];
    const RecallDecision& y = b.decisions[i];
    EXPECT_EQ(x.record_id, y.record_id);
    EXPECT_EQ(x.selected, y.selected);
    EXPECT_EQ(x.rank, y.rank);
    EXPECT_EQ(x.decision, y.decision);
    EXPECT_EQ(x.reasons, y.reasons);
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.channels, y.channels);
    expect_same(x.breakdown, y.breakdown);
    EXPECT_EQ(x.via_graph, y.via_graph);
  }
}

void expect_same(const Result<RecallResult, MemoryStoreError>& got,
                 const Result<RecallResult, MemoryStoreError>& want) {
  ASSERT_EQ(got.ok(), want.ok()) << (got.ok() ? want.error().display() : got.error().display());
  if (!got.ok()) {
    EXPECT_EQ(got.error(), want.error());
    return;
  }
  EXPECT_EQ(got->candidate_count, want->candidate_count);
  ASSERT_EQ(got->hits.size(), want->hits.size());
  for (std::size_t i = 0; i < got->hits.size(); ++i) {
    SCOPED_TRACE("hit " + std::to_string(i));
    const RecallHit& x = got->hits[i];
    const RecallHit& y = want->hits[i];
    EXPECT_EQ(*encode_stored_record({x.record, std::nullopt}), *encode_stored_record({y.record, std::nullopt}));
    expect_same(x.breakdown, y.breakdown);
    ASSERT_EQ(x.explanation.has_value(), y.explanation.has_value());
    if (x.explanation) expect_same(*x.explanation, *y.explanation);
  }
  ASSERT_EQ(got->explanation.has_value(), want->explanation.has_value());
  if (got->explanation) expect_same(*got->explanation, *want->explanation);
}

// Writes the records straight into a fresh folder's trees.
void fill(const std::filesystem::path& folder, const std::vector<StoredRecord>& records) {
  std::filesystem::create_directories(folder);
  auto db = KvStore::open(folder);
  ASSERT_TRUE(db.ok()) << db.error();
  auto tree = (*db)->tree("records");
  ASSERT_TRUE(tree.ok() && (*db)->tree("idempotency").ok());
  ASSERT_TRUE((*db)->write([&](KvStore::WriteTxn& txn) -> Status {
    for (const auto& s : records) TALVEX_TRY(txn.put(*tree, s.record.id, *encode_stored_record(s)));
    return {};
  }).ok());
}

// A query of the generator, most often in the busiest scope.
RecallQuery busy_query(Generator& gen, std::uint64_t now) {
  RecallQuery q = gen.query(now);
  if (gen.chance(70)) {
    q.scope.tenant_id = "t1";
    q.scope.namespace_ = "n1";
    q.scope.actor_id = "a1";
    if (gen.chance(70)) q.scope.conversation_id.reset();
    if (gen.chance(80)) q.scope.session_id.reset();
  }
  return q;
}

struct Profile {
  const char* name;
  bool curation;
  ScoringProfile scoring;
  PolicyProfile policy;
  EmbeddingProvider embedding;
  bool fallback;
  std::uint8_t hops;
  bool force_continuity;
};

TEST(Differential, RecallMatchesTheStraightPipeline) {
  FakeClock clock;
  const std::uint64_t now = clock.now_ms();
  Generator gen(20261216);
  std::vector<StoredRecord> records;
  std::map<std::string, bool> seen;
  for (int i = 0; i < 400; ++i) {
    MemoryRecord r = gen.record(now);
    if (seen[r.id]) continue;
    seen[r.id] = true;
    records.push_back({std::move(r), gen.chance(30) ? std::optional<std::string>("key") : std::nullopt});
  }
  std::vector<RecallQuery> queries;
  for (int i = 0; i < 150; ++i) queries.push_back(busy_query(gen, now));
  // Anchors that exist, in and out of the query's scope.
  for (int i = 0; i < 20; ++i) {
    RecallQuery q = gen.query(now);
    q.scope.tenant_id = "t1";
    q.scope.namespace_ = "n1";
    q.scope.conversation_id.reset();
    q.scope.session_id.reset();
    q.filters.after_record_id = gen.pick(records).record.id;
    if (i % 2) q.filters.before_record_id = gen.pick(records).record.id;
    queries.push_back(q);
  }

  const Profile profiles[] = {
      {"plain, disabled", false, ScoringProfile::kBalanced, PolicyProfile::kGeneral, EmbeddingProvider::disabled(),
       false, 1, false},
      {"full, lexical_first, deterministic", true, ScoringProfile::kLexicalFirst, PolicyProfile::kSupport,
       EmbeddingProvider::deterministic_local(16), false, 2, false},
      {"plain, importance_first, fallback", false, ScoringProfile::kImportanceFirst, PolicyProfile::kResearch,
       EmbeddingProvider::disabled(), true, 3, true},
      {"full, zero dimensions", true, ScoringProfile::kBalanced, PolicyProfile::kAssistant,
       EmbeddingProvider::deterministic_local(0), false, 0, true},
      {"plain, autonomous, one dimension", false, ScoringProfile::kLexicalFirst, PolicyProfile::kAutonomousAgent,
       EmbeddingProvider::deterministic_local(1), false, 2, true},
  };
  for (const Profile& p : profiles) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    fill(dir.path(), records);
    MemoryEngineConfig engine;
    engine.curation_scoring = p.curation;
    engine.scoring_profile = p.scoring;
    engine.policy_profile = p.policy;
    engine.deterministic_embedding_fallback = p.fallback;
    engine.embedding_dimensions = 8;
    engine.graph_expansion_hops = p.hops;
    engine.force_continuity_planning = p.force_continuity;
    auto store = MemoryStore::open({dir.path(), engine, p.embedding}, clock.clock());
    ASSERT_TRUE(store.ok()) << store.error().display();
    std::size_t with_hits = 0;
    std::size_t via_graph = 0;
    std::size_t errors = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      SCOPED_TRACE("query " + std::to_string(i) + ": \"" + queries[i].query_text + "\"");
      auto got = memory_store_recall(**store, queries[i]);
      auto want = reference::reference_recall(**store, queries[i]);
      expect_same(got, want);
      if (want.ok() && !want->hits.empty()) ++with_hits;
      if (!want.ok()) ++errors;
      if (want.ok() && want->explanation) {
        for (const auto& d : want->explanation->decisions) via_graph += d.via_graph ? 1 : 0;
      }
    }
    // The table exercises hits, relations and errors in every profile.
    EXPECT_GT(with_hits, queries.size() / 4);
    EXPECT_GT(errors, 0u);
    if (p.hops > 0) {
      EXPECT_GT(via_graph, 0u);
    }

    // The mirror holds what the tree holds.
    auto mirrored = (*store)->scan_records();
    ASSERT_TRUE(mirrored.ok());
    store->reset();
    auto db = KvStore::open(dir.path());
    std::vector<StoredRecord> decoded;
    ASSERT_TRUE((*db)->scan(*(*db)->tree("records"), [&](std::string_view, std::string_view value) {
      decoded.push_back(*decode_stored_record(value));
      return true;
    }).ok());
    ASSERT_EQ(mirrored->size(), decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      EXPECT_EQ(*encode_stored_record((*mirrored)[i]), *encode_stored_record(decoded[i]));
    }
  }
}

// Stores built by upserts, with expiries, deletions by age and archiving by
// age and by count on the way, recalled after every few writes. Most
// recalls have no explanation: they rank without scoring every candidate.
TEST(Differential, RecallsOfStoresBuiltByUpserts) {
  struct Case {
    const char* name;
    bool curation;
    EmbeddingProvider embedding;
    std::uint8_t hops;
    bool one_actor;  // at first, so that plain queries pass every record of the area
  };
  const Case cases[] = {
      {"plain, disabled", false, EmbeddingProvider::disabled(), 1, false},
      {"full, deterministic", true, EmbeddingProvider::deterministic_local(16), 0, false},
      {"plain, one dimension", false, EmbeddingProvider::deterministic_local(1), 2, false},
      {"one actor, deterministic", false, EmbeddingProvider::deterministic_local(8), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeClock clock;
    Generator gen(4242);
    gen.set_id_pool(90);
    MemoryEngineConfig engine = MemoryEngineConfig::application();
    engine.max_records_per_namespace = 40;
    engine.retention_days = 25;
    engine.archive_after_days = 6;
    engine.curation_scoring = c.curation;
    engine.graph_expansion_hops = c.hops;
    auto store = MemoryStore::open({dir.path(), engine, c.embedding}, clock.clock());
    ASSERT_TRUE(store.ok()) << store.error().display();
    std::size_t written = 0;
    std::size_t compared_hits = 0;
    for (int i = 0; i < 500; ++i) {
      if (gen.chance(15)) clock.advance(static_cast<std::int64_t>(gen.below(2 * kDayMs)));
      MemoryRecord r = gen.record(clock.now_ms());
      if (c.one_actor || gen.chance(80)) {
        r.scope.tenant_id = "t1";
        r.scope.namespace_ = "n1";
        r.scope.actor_id = "a1";
        if (r.episode) r.episode->actor_ids.clear();
      }
      // Late on, a second actor: its records pass no query of the first.
      if (c.one_actor && i >= 300 && gen.chance(20)) r.scope.actor_id = "a2";
      if (c.one_actor) {
        r.quality_state = MemoryQualityState::kActive;
        r.historical_state = MemoryHistoricalState::kCurrent;
        r.expires_at_unix_ms.reset();
      }
      r.importance_score = std::clamp(r.importance_score, 0.0f, 1.0f);
      if (gen.chance(50)) r.created_at_unix_ms = clock.now_ms() - gen.below(10 * kDayMs);
      written += (*store)->upsert({r, gen.maybe(30, {"k1", "k2", "k3"})}).ok() ? 1 : 0;
      if (i % 10 != 9) continue;
      for (int k = 0; k < 12; ++k) {
        RecallQuery q = busy_query(gen, clock.now_ms());
        q.include_explanation = gen.chance(15);
        if (c.one_actor && gen.chance(60)) {
          // Only the scope and the default rules: every live record passes.
          const std::string text = q.query_text;
          q = RecallQuery{};
          q.scope.tenant_id = "t1";
          q.scope.namespace_ = "n1";
          q.scope.actor_id = "a1";
          q.query_text = text;
          q.max_items = gen.pick<std::uint64_t>({1, 3, 10});
          q.filters.ordering = static_cast<RecallOrdering>(gen.below(3));
          q.filters.include_archived = gen.chance(50);
          q.filters.historical_mode = RecallHistoricalMode::kIncludeHistorical;
        }
        SCOPED_TRACE("after upsert " + std::to_string(i) + ", query \"" + q.query_text + "\"");
        auto got = memory_store_recall(**store, q);
        auto want = reference::reference_recall(**store, q);
        expect_same(got, want);
        if (want.ok()) compared_hits += want->hits.size();
      }
    }
    EXPECT_GT(written, 250u);
    EXPECT_GT(compared_hits, 500u);
  }
}

// A store of the given records, written straight into its folder.
std::shared_ptr<MemoryStore> open_filled(const TempDir& dir, const std::vector<MemoryRecord>& records,
                                         MemoryEngineConfig engine, EmbeddingProvider embedding,
                                         const FakeClock& clock) {
  std::vector<StoredRecord> stored;
  for (const auto& r : records) stored.push_back({r, std::nullopt});
  fill(dir.path(), stored);
  auto store = MemoryStore::open({dir.path(), engine, std::move(embedding)}, clock.clock());
  EXPECT_TRUE(store.ok());
  return store.ok() ? *store : nullptr;
}

MemoryRecord plain_record(std::string id, std::string content, std::uint64_t now) {
  MemoryRecord r = testing::base_record(std::move(id));
  r.scope.tenant_id = "t1";
  r.scope.namespace_ = "n1";
  r.scope.actor_id = "a1";
  r.content = std::move(content);
  r.created_at_unix_ms = now - 1000;
  r.updated_at_unix_ms = now - 1000;
  r.importance_score = 0.0f;
  return r;
}

RecallQuery plain_query(std::string text, std::uint64_t max_items) {
  RecallQuery q;
  q.scope.tenant_id = "t1";
  q.scope.namespace_ = "n1";
  q.scope.actor_id = "a1";
  q.scope.source = "voice_exchange";
  q.query_text = std::move(text);
  q.max_items = max_items;
  return q;
}

// Places past the first candidates: a record that holds no query term but
// outranks those that do through its similarity, importance and salience;
// and totals tied at the last place, which the id decides.
TEST(Differential, BoundsLookPastTheFirstCandidates) {
  FakeClock clock;
  const std::uint64_t now = clock.now_ms();
  // With one dimension every word only adds its sign: a word of the query's
  // sign gives a similarity of 1 without sharing a letter.
  const float query_sign = deterministic_embedding("alpha", 1)[0];
  std::string same_sign;
  for (std::string w : {"zulu", "yankee", "xray", "whiskey", "victor", "uniform"}) {
    if (deterministic_embedding(w, 1)[0] == query_sign) same_sign = w;
  }
  ASSERT_FALSE(same_sign.empty());
  std::vector<MemoryRecord> records;
  for (int i = 0; i < 30; ++i) records.push_back(plain_record("m" + std::to_string(i), "alpha notes", now));
  MemoryRecord salient = plain_record("s", same_sign, now);
  salient.importance_score = 1.0f;
  salient.episode = testing::base_episode();
  salient.episode->salience = {10, 1.0f, 1.0f, 1.0f};
  records.push_back(salient);
  // Ties: the same text and times under different ids.
  for (int i = 0; i < 20; ++i) {
    MemoryRecord t = plain_record("t" + std::to_string(100 - i), "beta gamma", now);
    t.importance_score = 0.5f;
    records.push_back(t);
  }

  struct Case {
    const char* name;
    EmbeddingProvider embedding;
    RecallQuery query;
    std::vector<std::string> first_ids;
  };
  RecallQuery chronological = plain_query("beta", 3);
  chronological.filters.ordering = RecallOrdering::kChronological;
  RecallQuery budget = plain_query("beta gamma", 4);
  budget.token_budget = 5;
  RecallQuery blank = plain_query("", 4);
  const Case cases[] = {
      {"a similar record above the matching ones", EmbeddingProvider::deterministic_local(1), plain_query("alpha", 3),
       {"s"}},
      {"ties at the cut go to the smaller ids", EmbeddingProvider::disabled(), plain_query("gamma", 5),
       {"t100", "t81", "t82", "t83", "t84"}},
      {"ties in a chronological run", EmbeddingProvider::disabled(), chronological, {"t100", "t81", "t82"}},
      {"a word budget skips past ties", EmbeddingProvider::disabled(), budget, {"t100", "t81"}},
      {"blank query ties", EmbeddingProvider::disabled(), blank, {"s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto store = open_filled(dir, records, MemoryEngineConfig::defaults(), c.embedding, clock);
    ASSERT_TRUE(store);
    auto got = memory_store_recall(*store, c.query);
    expect_same(got, reference::reference_recall(*store, c.query));
    ASSERT_TRUE(got.ok());
    ASSERT_GE(got->hits.size(), c.first_ids.size());
    for (std::size_t i = 0; i < c.first_ids.size(); ++i) EXPECT_EQ(got->hits[i].record.id, c.first_ids[i]);
  }
}

// Importance weighed above a matched term: every importance is below 1, so
// the bound on a record that holds fewer terms must keep its fraction.
TEST(Differential, AnImportantRecordWithFewerTermsRanksFirst) {
  FakeClock clock;
  const std::uint64_t now = clock.now_ms();
  std::vector<MemoryRecord> records;
  for (int i = 0; i < 5; ++i) records.push_back(plain_record("w" + std::to_string(i), "delta epsilon", now));
  MemoryRecord important = plain_record("i", "delta", now);
  important.importance_score = 0.9f;
  records.push_back(important);
  MemoryEngineConfig engine = MemoryEngineConfig::defaults();
  engine.scoring_profile = ScoringProfile::kImportanceFirst;
  TempDir dir;
  auto store = open_filled(dir, records, engine, EmbeddingProvider::disabled(), clock);
  ASSERT_TRUE(store);
  const RecallQuery query = plain_query("delta epsilon", 3);
  auto got = memory_store_recall(*store, query);
  expect_same(got, reference::reference_recall(*store, query));
  ASSERT_TRUE(got.ok());
  ASSERT_FALSE(got->hits.empty());
  EXPECT_EQ(got->hits[0].record.id, "i");
}

// Stores past the sizes the recall works through at once (blocks of
// similarity sums, chunks of slot facts), with records spread over them.
TEST(Differential, RecallsOverManySlotBlocks) {
  FakeClock clock;
  const std::uint64_t now = clock.now_ms();
  const char* words[] = {"red", "green", "blue", "amber", "violet", "cyan", "ochre", "teal", "rose"};
  std::vector<MemoryRecord> records;
  for (std::uint64_t i = 0; i < 9000; ++i) {
    std::string text;
    for (std::uint64_t w = 0, h = i * 2654435761u + 7; w < 4; ++w, h = h * 6364136223846793005u + 1442695040888963407u) {
      if (w) text += ' ';
      text += words[(h >> 33) % std::size(words)];
    }
    MemoryRecord r = plain_record("r" + std::to_string(100000 + i), text, now);
    r.importance_score = static_cast<float>(i % 10) / 10.0f;
    r.updated_at_unix_ms = now - 1000 - i;
    records.push_back(std::move(r));
  }
  RecallQuery important = plain_query("teal rose", 7);
  important.filters.min_importance = 0.65f;
  RecallQuery recent = plain_query("amber", 7);
  recent.filters.updated_after_unix_ms = now - 1000 - 6000;
  // Repeated terms and a third term: each count of matched terms its own
  // group.
  const RecallQuery queries[] = {plain_query("teal rose", 7),      plain_query("violet", 12),
                                 plain_query("teal rose teal", 7), plain_query("rose teal amber", 9),
                                 important,                        recent};
  for (const EmbeddingProvider& embedding : {EmbeddingProvider::disabled(), EmbeddingProvider::deterministic_local(8)}) {
    TempDir dir;
    auto store = open_filled(dir, records, MemoryEngineConfig::defaults(), embedding, clock);
    ASSERT_TRUE(store);
    for (const RecallQuery& q : queries) {
      SCOPED_TRACE(q.query_text);
      expect_same(memory_store_recall(*store, q), reference::reference_recall(*store, q));
    }
  }
}

// Texts with long words (capture paths, addresses, a long non-ASCII word),
// which the index lists apart from its suffixes: the same answers while
// such words come, change and go with upserts, archiving and a reopening.
TEST(Differential, LongWordsAreFoundAsAnyOther) {
  const std::vector<std::string> long_words = {
      "/home/user/.cache/talvex/talvex-captures/window-code-4242-",
      "https://example.org/inbox/thread/long-address-of-a-message?id=",
      "\xc3\x9c" "bersicht\xc3\xa4nderungsbest\xc3\xa4tigungsverfahren-",
  };
  // As they are: the first two one byte either side of a long word.
  const std::vector<std::string> short_words = {"abcdefghijklmnopqrstuvwxyz01234", "abcdefghijklmnopqrstuvwxyz012345",
                                                "code", "png", "window", "inbox", "report", "\xc3\xbc" "ber"};
  const std::vector<std::string> terms = {
      "png", "captures/window", "window-code-4242-1", "4242", "/home", "id=3", ".png", "\xc3\xa4nderung",
      "verfahren-2", "xyz01234", "xyz012345", "abcdefghijklmnopqrstuvwxyz012345", "inbox", "code report",
      "https://example.org/inbox/thread/long-address-of-a-message?id=17", "\xc3\xbc" "ber png", "nothing"};
  FakeClock clock;
  Generator gen(6363);
  const auto text = [&] {
    std::string out;
    for (std::size_t i = 0, n = 1 + gen.below(4); i < n; ++i) {
      if (i) out += gen.chance(30) ? "\n" : " ";
      if (gen.chance(45)) {
        // Few numbers, so some long words are shared by several records.
        out += gen.pick(long_words) + std::to_string(gen.below(25)) + (gen.chance(50) ? ".png" : "");
      } else {
        out += gen.pick(short_words);
      }
    }
    return out;
  };
  for (const EmbeddingProvider& embedding : {EmbeddingProvider::disabled(), EmbeddingProvider::deterministic_local(8)}) {
    TempDir dir;
    MemoryEngineConfig engine = MemoryEngineConfig::application();
    engine.max_records_per_namespace = 30;
    std::shared_ptr<MemoryStore> store;
    const auto open = [&] {
      store.reset();
      auto opened = MemoryStore::open({dir.path(), engine, embedding}, clock.clock());
      ASSERT_TRUE(opened.ok()) << opened.error().display();
      store = *opened;
    };
    open();
    std::size_t hits = 0;
    for (int i = 0; i < 240; ++i) {
      clock.advance(1000);
      // Ids repeat, so upserts replace one text of a record with another.
      MemoryRecord r = plain_record("r" + std::to_string(gen.below(60)), text(), clock.now_ms());
      if (gen.chance(40)) r.summary = text();
      r.importance_score = gen.unit();
      ASSERT_TRUE(store->upsert({r, std::nullopt}).ok());
      if (i == 150) open();  // the index built at once from the stored records
      if (i % 8 != 7) continue;
      for (const std::string& term : terms) {
        RecallQuery q = plain_query(term, gen.pick<std::uint64_t>({1, 5, 100}));
        q.filters.ordering = static_cast<RecallOrdering>(gen.below(3));
        q.include_explanation = gen.chance(30);
        SCOPED_TRACE("after upsert " + std::to_string(i) + ", query \"" + term + "\"");
        auto got = memory_store_recall(*store, q);
        expect_same(got, reference::reference_recall(*store, q));
        if (got.ok()) hits += got->hits.size();
      }
    }
    EXPECT_GT(hits, 300u);
  }
}

// A deterministic custom model that counts what it is asked.
class CountingEmbedder : public Embedder {
 public:
  std::vector<float> embed(std::string_view text) const override {
    ++calls;
    return deterministic_embedding(text, 8);
  }
  std::size_t dimensions() const override { return 8; }
  mutable std::atomic<int> calls{0};
};

TEST(Differential, ACustomEmbedderIsAskedOncePerRecord) {
  FakeClock clock;
  const std::uint64_t now = clock.now_ms();
  std::vector<MemoryRecord> records;
  for (int i = 0; i < 12; ++i) {
    records.push_back(plain_record("r" + std::to_string(i), i % 2 ? "project notes" : "garden budget", now));
  }
  auto embedder = std::make_shared<CountingEmbedder>();
  TempDir dir;
  MemoryEngineConfig engine = MemoryEngineConfig::defaults();
  engine.require_idempotency_key = false;
  auto store = open_filled(dir, records, engine, EmbeddingProvider::custom("custom", embedder), clock);
  ASSERT_TRUE(store);
  EXPECT_EQ(embedder->calls.load(), 12);
  for (const char* text : {"project", "budget garden", "notes"}) {
    const int before = embedder->calls.load();
    auto got = memory_store_recall(*store, plain_query(text, 5));
    // The query's own vector only.
    EXPECT_EQ(embedder->calls.load(), before + 1) << text;
    expect_same(got, reference::reference_recall(*store, plain_query(text, 5)));
  }
  // A new text is embedded once; the same text again is not.
  int before = embedder->calls.load();
  MemoryRecord changed = records[3];
  changed.content = "coffee meeting";
  ASSERT_TRUE(store->upsert({changed, std::nullopt}).ok());
  EXPECT_EQ(embedder->calls.load(), before + 1);
  before = embedder->calls.load();
  changed.importance_score = 0.9f;
  ASSERT_TRUE(store->upsert({changed, std::nullopt}).ok());
  EXPECT_EQ(embedder->calls.load(), before);
  expect_same(memory_store_recall(*store, plain_query("coffee", 5)),
              reference::reference_recall(*store, plain_query("coffee", 5)));
}

// Steps 1 to 11 of the upsert over a plain map: scans, no index.
class ReferenceStore {
 public:
  ReferenceStore(MemoryEngineConfig engine, FakeClock clock) : engine_(engine), clock_(clock) {}

  Result<UpsertReceipt, MemoryStoreError> upsert(const UpsertRequest& request) {
    const MemoryRecord& record = request.record;
    auto valid = validate_upsert(record, request.idempotency_key, engine_);
    if (!valid.ok()) return fail_with(std::move(valid).error());
    std::optional<std::string> key_text;
    auto records = records_;
    auto mappings = mappings_;
    if (request.idempotency_key) {
      key_text = idempotency_key_text(record.scope, *request.idempotency_key);
      if (auto it = mappings.find(*key_text); it != mappings.end()) {
        if (it->second != record.id) return fail_with(store_errors::idempotency_conflict(it->second));
        if (records.contains(it->second)) return UpsertReceipt{record.id, true};
        mappings.erase(it);
      }
    }
    const auto existing = records.find(record.id);
    const bool already_stored = existing != records.end();
    if (already_stored && existing->second.idempotency_key != request.idempotency_key) unmap(mappings, existing->second);
    records[record.id] = {record, request.idempotency_key};
    if (key_text) mappings[*key_text] = record.id;
    const std::uint64_t now = clock_.now_ms();
    for (auto it = records.begin(); it != records.end();) {
      MemoryRecord& r = it->second.record;
      if (r.scope.tenant_id != record.scope.tenant_id || r.scope.namespace_ != record.scope.namespace_ ||
          (engine_.exempt_pinned_records && r.scope.trust_level == MemoryTrustLevel::kPinned)) {
        ++it;
        continue;
      }
      const std::uint64_t age = now > r.created_at_unix_ms ? now - r.created_at_unix_ms : 0;
      const bool due = (r.expires_at_unix_ms && *r.expires_at_unix_ms <= now) ||
                       (engine_.retention_days != 0 && age > engine_.retention_days * kDayMs);
      if (due && r.quality_state != MemoryQualityState::kDeleted) {
        unmap(mappings, it->second);
        it = records.erase(it);
        continue;
      }
      if (!due && engine_.archive_after_days != 0 && age > engine_.archive_after_days * kDayMs && live(r)) archive(r, now);
      ++it;
    }
    if (engine_.max_records_per_namespace != 0) {
      std::vector<StoredRecord*> counted;
      for (auto& [id, s] : records) {
        const MemoryRecord& r = s.record;
        if (r.scope.tenant_id == record.scope.tenant_id && r.scope.namespace_ == record.scope.namespace_ && live(r) &&
            !(engine_.exempt_pinned_records && r.scope.trust_level == MemoryTrustLevel::kPinned)) {
          counted.push_back(&s);
        }
      }
      std::stable_sort(counted.begin(), counted.end(),
                       [](const StoredRecord* a, const StoredRecord* b) { return eviction_order(*a, *b); });
      for (std::size_t i = 0; i + engine_.max_records_per_namespace < counted.size(); ++i) {
        archive(counted[i]->record, now);
      }
    }
    records_ = std::move(records);
    mappings_ = std::move(mappings);
    return UpsertReceipt{record.id, already_stored};
  }

  const std::map<std::string, StoredRecord>& records() const { return records_; }
  const std::map<std::string, std::string>& mappings() const { return mappings_; }

 private:
  static bool live(const MemoryRecord& r) {
    return r.quality_state == MemoryQualityState::kDraft || r.quality_state == MemoryQualityState::kActive ||
           r.quality_state == MemoryQualityState::kVerified;
  }
  static void archive(MemoryRecord& r, std::uint64_t now) {
    if (r.quality_state == MemoryQualityState::kArchived) return;
    r.historical_state = MemoryHistoricalState::kHistorical;
    r.quality_state = MemoryQualityState::kArchived;
    r.updated_at_unix_ms = now;
  }
  static void unmap(std::map<std::string, std::string>& mappings, const StoredRecord& s) {
    if (s.idempotency_key) mappings.erase(idempotency_key_text(s.record.scope, *s.idempotency_key));
  }

  MemoryEngineConfig engine_;
  FakeClock clock_;
  std::map<std::string, StoredRecord> records_;
  std::map<std::string, std::string> mappings_;
};

TEST(Differential, UpsertsMatchTheStraightPolicies) {
  struct Case {
    const char* name;
    MemoryEngineConfig engine;
  };
  std::vector<Case> cases;
  cases.push_back({"application", MemoryEngineConfig::application()});
  MemoryEngineConfig tight = MemoryEngineConfig::application();
  tight.max_records_per_namespace = 12;
  tight.retention_days = 20;
  tight.archive_after_days = 3;
  cases.push_back({"tight limits", tight});
  MemoryEngineConfig unexempt = tight;
  unexempt.exempt_pinned_records = false;
  unexempt.retention_days = 0;
  cases.push_back({"pinned not exempt, no retention", unexempt});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeClock clock;
    Generator gen(77);
    gen.set_id_pool(60);
    auto store = MemoryStore::open({dir.path(), c.engine, EmbeddingProvider::disabled()}, clock.clock());
    ASSERT_TRUE(store.ok());
    ReferenceStore reference(c.engine, clock);
    std::size_t archived_or_gone = 0;
    for (int i = 0; i < 400; ++i) {
      SCOPED_TRACE("upsert " + std::to_string(i));
      if (gen.chance(20)) clock.advance(static_cast<std::int64_t>(gen.below(3 * kDayMs)));
      MemoryRecord r = gen.record(clock.now_ms());
      // Mostly in one area, so the limits bite.
      if (gen.chance(80)) {
        r.scope.tenant_id = "t1";
        r.scope.namespace_ = "n1";
      }
      if (gen.chance(60)) r.quality_state = MemoryQualityState::kActive;
      if (gen.chance(70)) r.created_at_unix_ms = clock.now_ms() - gen.below(2 * kDayMs);
      const UpsertRequest request{r, gen.maybe(50, {"k1", "k2", "k3", "k4", "k5", "k6"})};
      auto got = (*store)->upsert(request);
      auto want = reference.upsert(request);
      ASSERT_EQ(got.ok(), want.ok()) << (got.ok() ? want.error().display() : got.error().display());
      if (got.ok()) {
        EXPECT_EQ(got->record_id, want->record_id);
        EXPECT_EQ(got->already_stored, want->already_stored);
      } else {
        EXPECT_EQ(got.error(), want.error());
      }
      if (i % 25 == 0 || i == 399) {
        auto all = (*store)->scan_records();
        ASSERT_TRUE(all.ok());
        ASSERT_EQ(all->size(), reference.records().size());
        auto it = reference.records().begin();
        for (const StoredRecord& s : *all) {
          EXPECT_EQ(*encode_stored_record(s), *encode_stored_record(it->second));
          if (s.record.quality_state == MemoryQualityState::kArchived) ++archived_or_gone;
          ++it;
        }
      }
    }
    EXPECT_GT(archived_or_gone, 0u);
    // The mapping tree as the reference keeps it.
    store->reset();
    auto db = KvStore::open(dir.path());
    std::map<std::string, std::string> mappings;
    ASSERT_TRUE((*db)->scan(*(*db)->tree("idempotency"), [&](std::string_view k, std::string_view v) {
      mappings.emplace(k, v);
      return true;
    }).ok());
    EXPECT_EQ(mappings, reference.mappings());
  }
}

}  // namespace
}  // namespace talvex::memory
