#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_engine/recall.h"

namespace talvex::memory {
namespace {

using testing::base_episode;
using testing::base_record;
using testing::FakeClock;
using testing::TempDir;

class RecallTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(MemoryEngineConfig::application()); }
  void reopen(MemoryEngineConfig engine) {
    store_.reset();
    auto store = MemoryStore::open({dir_.path() / "voice_memory", engine, EmbeddingProvider::disabled()},
                                   clock_.clock());
    ASSERT_TRUE(store.ok()) << store.error().display();
    store_ = *store;
  }
  MemoryRecord record(std::string id, std::string ns = "voice") {
    MemoryRecord r = base_record(std::move(id));
    r.scope.namespace_ = std::move(ns);
    r.created_at_unix_ms = clock_.now_ms();
    r.updated_at_unix_ms = clock_.now_ms() - 1000;
    return r;
  }
  void put(const MemoryRecord& r) {
    auto result = store_->upsert({r, std::nullopt});
    ASSERT_TRUE(result.ok()) << result.error().display();
  }
  RecallQuery query(std::string text = "", std::string ns = "voice") {
    RecallQuery q;
    q.scope = base_record().scope;
    q.scope.namespace_ = std::move(ns);
    q.query_text = std::move(text);
    q.max_items = 10;
    return q;
  }
  Result<RecallResult, MemoryStoreError> recall(RecallQuery q) { return memory_store_recall(*store_, std::move(q)); }
  static std::vector<std::string> ids(const RecallResult& r) {
    std::vector<std::string> out;
    for (const auto& h : r.hits) out.push_back(h.record.id);
    return out;
  }

  TempDir dir_;
  FakeClock clock_;
  std::shared_ptr<MemoryStore> store_;
};

TEST_F(RecallTest, FilterChainKeepsAndDrops) {
  using RecordChange = std::function<void(MemoryRecord&)>;
  using QueryChange = std::function<void(RecallQuery&)>;
  const RecordChange same = [](MemoryRecord&) {};
  const auto with_episode = [](RecordChange more) {
    return RecordChange([more](MemoryRecord& r) {
      r.episode = base_episode();
      more(r);
    });
  };
  const auto with_conflict = [](ConflictState state, ConflictResolution resolution) {
    return RecordChange([=](MemoryRecord& r) { r.conflict = ConflictAnnotation{state, {}, 0.0f, resolution, {}, {}, {}}; });
  };
  const struct {
    const char* name;
    RecordChange record;
    QueryChange query;
    bool kept;
    std::int64_t advance_ms = 0;
  } cases[] = {
      {"scope keep", same, [](RecallQuery&) {}, true},
      {"scope drop", [](MemoryRecord& r) { r.scope.actor_id = "other"; }, [](RecallQuery&) {}, false},
      {"expiry keep", [&](MemoryRecord& r) { r.expires_at_unix_ms = clock_.now_ms() + 5; }, [](RecallQuery&) {}, true, 4},
      {"expiry drop at now", [&](MemoryRecord& r) { r.expires_at_unix_ms = clock_.now_ms() + 5; }, [](RecallQuery&) {},
       false, 5},
      {"min_importance keep", same, [](RecallQuery& q) { q.filters.min_importance = 0.5f; }, true},
      {"min_importance drop", same, [](RecallQuery& q) { q.filters.min_importance = 0.51f; }, false},
      {"source keep", same, [](RecallQuery& q) { q.filters.source = "voice_exchange"; }, true},
      {"source drop", same, [](RecallQuery& q) { q.filters.source = "voice"; }, false},
      {"updated_after keep", [](MemoryRecord& r) { r.updated_at_unix_ms = 500; },
       [](RecallQuery& q) { q.filters.updated_after_unix_ms = 500; }, true},
      {"updated_after drop", [](MemoryRecord& r) { r.updated_at_unix_ms = 500; },
       [](RecallQuery& q) { q.filters.updated_after_unix_ms = 501; }, false},
      {"updated_before keep", [](MemoryRecord& r) { r.updated_at_unix_ms = 500; },
       [](RecallQuery& q) { q.filters.updated_before_unix_ms = 500; }, true},
      {"updated_before drop", [](MemoryRecord& r) { r.updated_at_unix_ms = 500; },
       [](RecallQuery& q) { q.filters.updated_before_unix_ms = 499; }, false},
      {"trust keep", same, [](RecallQuery& q) { q.filters.trust_levels = {MemoryTrustLevel::kObserved}; }, true},
      {"trust drop", same, [](RecallQuery& q) { q.filters.trust_levels = {MemoryTrustLevel::kPinned}; }, false},
      {"labels keep", [](MemoryRecord& r) { r.scope.labels = {"a", "b"}; },
       [](RecallQuery& q) { q.filters.required_labels = {"b", "a"}; }, true},
      {"labels drop", [](MemoryRecord& r) { r.scope.labels = {"a", "b"}; },
       [](RecallQuery& q) { q.filters.required_labels = {"a", "B"}; }, false},
      {"kinds keep", same, [](RecallQuery& q) { q.filters.kinds = {MemoryRecordKind::kFact, MemoryRecordKind::kEpisodic}; },
       true},
      {"kinds drop", same, [](RecallQuery& q) { q.filters.kinds = {MemoryRecordKind::kFact}; }, false},
      {"episode_id keep", with_episode(same), [](RecallQuery& q) { q.filters.episode_id = "ep-1"; }, true},
      {"episode_id drop without episode", same, [](RecallQuery& q) { q.filters.episode_id = "ep-1"; }, false},
      {"continuity keep", with_episode(same),
       [](RecallQuery& q) { q.filters.continuity_states = {EpisodeContinuityState::kOpen}; }, true},
      {"continuity drop without episode", same,
       [](RecallQuery& q) { q.filters.continuity_states = {EpisodeContinuityState::kOpen}; }, false},
      {"unresolved keep", with_episode([](MemoryRecord& r) { r.episode->continuity_state = EpisodeContinuityState::kAbandoned; }),
       [](RecallQuery& q) { q.filters.unresolved_only = true; }, true},
      {"unresolved drop", with_episode([](MemoryRecord& r) { r.episode->continuity_state = EpisodeContinuityState::kResolved; }),
       [](RecallQuery& q) { q.filters.unresolved_only = true; }, false},
      {"lineage keep by own id", same, [](RecallQuery& q) { q.filters.lineage_record_id = "lin"; }, true},
      {"lineage keep by link", [](MemoryRecord& r) { r.lineage = {{"target", LineageRelation::kDerivedFrom, 1.0f}}; },
       [](RecallQuery& q) { q.filters.lineage_record_id = "target"; }, true},
      {"lineage drop", same, [](RecallQuery& q) { q.filters.lineage_record_id = "target"; }, false},
      {"boundary keep", with_episode([](MemoryRecord& r) { r.episode->boundary_label = "standup"; }),
       [](RecallQuery& q) { q.filters.boundary_labels = {"standup"}; }, true},
      {"boundary drop when absent", with_episode(same), [](RecallQuery& q) { q.filters.boundary_labels = {"standup"}; },
       false},
      {"recurrence keep", with_episode([](MemoryRecord& r) { r.episode->recurrence_key = "weekly"; }),
       [](RecallQuery& q) { q.filters.recurrence_key = "weekly"; }, true},
      {"recurrence drop", with_episode([](MemoryRecord& r) { r.episode->recurrence_key = "daily"; }),
       [](RecallQuery& q) { q.filters.recurrence_key = "weekly"; }, false},
      {"conflict state keep", with_conflict(ConflictState::kUnderReview, ConflictResolution::kNone),
       [](RecallQuery& q) { q.filters.conflict_states = {ConflictState::kUnderReview}; }, true},
      {"conflict state drop without block", same,
       [](RecallQuery& q) { q.filters.conflict_states = {ConflictState::kNone}; }, false},
      {"conflict resolution keep", with_conflict(ConflictState::kResolved, ConflictResolution::kMerged),
       [](RecallQuery& q) { q.filters.conflict_resolutions = {ConflictResolution::kMerged}; }, true},
      {"conflict resolution drop", with_conflict(ConflictState::kResolved, ConflictResolution::kMerged),
       [](RecallQuery& q) { q.filters.conflict_resolutions = {ConflictResolution::kNone}; }, false},
      {"conflict review keep", with_conflict(ConflictState::kPotentialConflict, ConflictResolution::kNone),
       [](RecallQuery& q) { q.filters.conflict_review_only = true; }, true},
      {"conflict review drop", with_conflict(ConflictState::kDismissed, ConflictResolution::kRejected),
       [](RecallQuery& q) { q.filters.conflict_review_only = true; }, false},
      {"current only drops historical", [](MemoryRecord& r) { r.historical_state = MemoryHistoricalState::kHistorical; },
       [](RecallQuery&) {}, false},
      {"historical only keeps superseded", [](MemoryRecord& r) { r.historical_state = MemoryHistoricalState::kSuperseded; },
       [](RecallQuery& q) { q.filters.historical_mode = RecallHistoricalMode::kHistoricalOnly; }, true},
      {"historical only drops current", same,
       [](RecallQuery& q) { q.filters.historical_mode = RecallHistoricalMode::kHistoricalOnly; }, false},
      {"include historical keeps historical", [](MemoryRecord& r) { r.historical_state = MemoryHistoricalState::kHistorical; },
       [](RecallQuery& q) { q.filters.historical_mode = RecallHistoricalMode::kIncludeHistorical; }, true},
      {"default quality keeps Draft", [](MemoryRecord& r) { r.quality_state = MemoryQualityState::kDraft; },
       [](RecallQuery&) {}, true},
      {"default quality drops Archived", [](MemoryRecord& r) { r.quality_state = MemoryQualityState::kArchived; },
       [](RecallQuery&) {}, false},
      {"include_archived keeps Archived", [](MemoryRecord& r) { r.quality_state = MemoryQualityState::kArchived; },
       [](RecallQuery& q) { q.filters.include_archived = true; }, true},
      {"default quality drops Suppressed", [](MemoryRecord& r) { r.quality_state = MemoryQualityState::kSuppressed; },
       [](RecallQuery& q) { q.filters.include_archived = true; }, false},
      {"explicit list returns Deleted", [](MemoryRecord& r) { r.quality_state = MemoryQualityState::kDeleted; },
       [](RecallQuery& q) { q.filters.quality_states = {MemoryQualityState::kDeleted}; }, true},
      {"explicit list replaces the default", same,
       [](RecallQuery& q) { q.filters.quality_states = {MemoryQualityState::kDeleted}; }, false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ns = "row-" + std::to_string(row++);
    MemoryRecord r = record("lin", ns);
    c.record(r);
    put(r);
    clock_.advance(c.advance_ms);
    RecallQuery q = query("", ns);
    c.query(q);
    auto result = recall(q);
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result->hits.size(), c.kept ? 1u : 0u);
  }
}

TEST_F(RecallTest, SelectionWithinCountAndWordBudget) {
  const struct {
    const char* name;
    std::vector<std::string> contents;  // in ranked order, newest first; "" has an artifact instead
    std::uint64_t max_items;
    std::optional<std::uint64_t> budget;
    std::vector<std::string> selected;
  } cases[] = {
      {"budget 10 with 8/5/2 picks first and third", {"a b c d e f g h", "a b c d e", "a b"}, 3, 10, {"r0", "r2"}},
      {"first is taken whatever its size, zero words still fit", {"a b c d e f g h", "a b c d e", ""}, 3, 3,
       {"r0", "r2"}},
      {"budget used up exactly", {"a b c d e f g h", "a b c d e", "a b"}, 3, 13, {"r0", "r1"}},
      {"count limit without budget", {"a", "b", "c"}, 2, std::nullopt, {"r0", "r1"}},
      {"max_items 0 gives nothing", {"a", "b"}, 0, std::nullopt, {}},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ns = "sel-" + std::to_string(row++);
    for (std::size_t i = 0; i < c.contents.size(); ++i) {
      MemoryRecord r = record("r" + std::to_string(i), ns);
      r.updated_at_unix_ms = clock_.now_ms() - 1000 * (i + 1);
      r.content = c.contents[i];
      if (r.content.empty()) r.artifact = ArtifactPointer{"file:///x", {}, {}};
      put(r);
    }
    RecallQuery q = query("", ns);
    q.max_items = c.max_items;
    q.token_budget = c.budget;
    q.include_explanation = true;
    auto result = recall(q);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(ids(*result), c.selected);
    EXPECT_EQ(result->candidate_count, c.contents.size());
    // Every ranked candidate has a decision; the unselected say why.
    const auto& decisions = result->explanation->decisions;
    ASSERT_EQ(decisions.size(), c.contents.size());
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < decisions.size(); ++i) {
      const RecallDecision& d = decisions[i];
      if (d.selected) {
        EXPECT_EQ(d.decision, "selected_by_rank");
        EXPECT_EQ(d.rank, ++rank);
        EXPECT_EQ(d.reasons, std::vector<std::string>{"retained"});
        continue;
      }
      EXPECT_FALSE(d.rank);
      std::vector<std::string> reasons;
      if (i >= c.max_items) reasons.emplace_back("max_items_exhausted");
      if (c.budget) reasons.emplace_back("token_budget_exhausted");
      EXPECT_EQ(d.reasons, reasons);
      EXPECT_EQ(d.decision, c.budget ? "excluded_by_rank_or_budget" : "excluded_by_rank");
    }
  }
}

TEST_F(RecallTest, Anchors) {
  MemoryRecord early = record("early");
  early.updated_at_unix_ms = 100;
  MemoryRecord middle = record("middle");
  middle.updated_at_unix_ms = 200;
  MemoryRecord late = record("late");
  late.updated_at_unix_ms = 50;
  late.episode = base_episode();
  late.episode->last_active_unix_ms = 300;  // the timeline time wins over the update time
  MemoryRecord twin = record("twin");
  twin.updated_at_unix_ms = 200;
  MemoryRecord foreign = record("foreign", "other");
  for (const auto& r : {early, middle, late, twin, foreign}) put(r);

  RecallQuery between = query();
  between.filters.after_record_id = "early";
  between.filters.before_record_id = "late";
  auto ok = recall(between);
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ids(*ok), (std::vector<std::string>{"middle", "twin"}));

  const struct {
    const char* name;
    std::optional<std::string> after;
    std::optional<std::string> before;
    std::string error;
  } errors[] = {
      {"after in another namespace", "foreign", std::nullopt,
       "invalid request: after_record_id 'foreign' was not found in recall scope"},
      {"before missing", std::nullopt, "ghost", "invalid request: before_record_id 'ghost' was not found in recall scope"},
      {"same timeline time", "middle", "twin",
       "invalid request: after_record_id must refer to an earlier record than before_record_id"},
      {"after later than before", "late", "early",
       "invalid request: after_record_id must refer to an earlier record than before_record_id"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.name);
    RecallQuery q = query();
    q.filters.after_record_id = e.after;
    q.filters.before_record_id = e.before;
    auto result = recall(q);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), e.error);
  }
}

TEST_F(RecallTest, BlankAndNonBlankTraces) {
  MemoryRecord a = record("a");
  a.content = "alpha beta";
  MemoryRecord b = record("b");
  b.content = "gamma";
  b.conflict = ConflictAnnotation{ConflictState::kPotentialConflict, {"a"}, 0.2f, ConflictResolution::kNone, {}, {}, {}};
  put(a);
  put(b);

  RecallQuery blank = query("  ");
  blank.include_explanation = true;
  auto r1 = recall(blank);
  ASSERT_TRUE(r1.ok());
  EXPECT_EQ(r1->hits.size(), 2u);
  const RecallExplanation& e1 = *r1->explanation;
  EXPECT_EQ(e1.planning_trace, (std::vector<std::string>{"recent_scope_scan", "scoring_profile=balanced",
                                                         "policy_profile=general", "planning_profile=fast_path"}));
  EXPECT_EQ(e1.retrieval_channels, (std::vector<std::string>{"temporal", "policy", "conflict"}));
  EXPECT_EQ(e1.recall_key, "recall:talvex:voice:2");
  for (const auto& hit : r1->hits) {
    ASSERT_TRUE(hit.explanation);
    EXPECT_TRUE(hit.explanation->decisions.empty());
    for (const auto& label : hit.explanation->planning_trace) EXPECT_FALSE(label.starts_with("matched_terms="));
  }

  RecallQuery text = query("Alpha what changed");
  text.include_explanation = true;
  text.token_budget = 100;
  text.filters.conflict_review_only = false;
  text.filters.boundary_labels = {};
  auto r2 = recall(text);
  ASSERT_TRUE(r2.ok());
  ASSERT_EQ(ids(*r2), std::vector<std::string>{"a"});
  const RecallExplanation& e2 = *r2->explanation;
  EXPECT_EQ(e2.planning_trace,
            (std::vector<std::string>{std::string(kScoringStageLabel), "scoring_profile=balanced", "policy_profile=general",
                                      "planning_profile=continuity_aware", "token_budget_applied"}));
  EXPECT_TRUE(e2.continuity_aware);
  EXPECT_EQ(e2.retrieval_channels, (std::vector<std::string>{"lexical", "policy"}));
  EXPECT_EQ(e2.recall_key, "recall:talvex:voice:1");
  const auto& hit_trace = r2->hits[0].explanation->planning_trace;
  EXPECT_EQ(hit_trace.back(), "matched_terms=alpha");
  EXPECT_EQ(r2->hits[0].explanation->retrieval_channels, (std::vector<std::string>{"lexical", "policy"}));

  RecallQuery plain = query("alpha");
  auto r3 = recall(plain);
  ASSERT_TRUE(r3.ok());
  EXPECT_FALSE(r3->explanation);
  EXPECT_FALSE(r3->hits[0].explanation);
}

TEST_F(RecallTest, FilterLabelsAndFallbackProvider) {
  MemoryEngineConfig engine = MemoryEngineConfig::application();
  engine.deterministic_embedding_fallback = true;
  engine.embedding_dimensions = 0;  // counts as 1
  reopen(engine);
  MemoryRecord a = record("a");
  a.episode = base_episode();
  a.episode->boundary_label = "standup";
  put(a);
  RecallQuery q = query("hello");
  q.include_explanation = true;
  q.filters.episode_id = "ep-1";
  q.filters.unresolved_only = true;
  q.filters.after_record_id = std::nullopt;
  q.filters.recurrence_key = std::nullopt;
  q.filters.boundary_labels = {"standup"};
  q.filters.conflict_resolutions = {};
  auto result = recall(q);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->explanation->planning_trace,
            (std::vector<std::string>{std::string(kScoringStageLabel), "scoring_profile=balanced",
                                      "policy_profile=general", "planning_profile=continuity_aware",
                                      "embedding_provider=deterministic_local", "episode_filter_applied",
                                      "unresolved_only_filter_applied", "episodic_boundary_filter_applied"}));
  EXPECT_EQ(result->explanation->embedding_provider, EmbeddingProvider::Kind::kDeterministicLocal);
  ASSERT_EQ(result->hits.size(), 1u);
  EXPECT_EQ(result->hits[0].explanation->planning_trace.back(), "matched_terms=hello");
}

TEST_F(RecallTest, ExpansionOnlyWhenContinuityAware) {
  MemoryRecord a = record("a");
  a.content = "alpha";
  a.episode = base_episode("e1");
  MemoryRecord b = record("b");
  b.content = "other";
  b.episode = base_episode("e1");
  put(a);
  put(b);
  auto fast = recall(query("alpha"));
  ASSERT_TRUE(fast.ok());
  EXPECT_EQ(ids(*fast), std::vector<std::string>{"a"});
  auto continuity = recall(query("alpha same episode"));
  ASSERT_TRUE(continuity.ok());
  EXPECT_EQ(ids(*continuity), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(continuity->candidate_count, 2u);

  MemoryEngineConfig no_hops = MemoryEngineConfig::application();
  no_hops.graph_expansion_hops = 0;
  reopen(no_hops);
  auto none = recall(query("alpha same episode"));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(ids(*none), std::vector<std::string>{"a"});
}

TEST(RecallHelpers, CountWordsAndPlanning) {
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words("  one\ttwo\n\xe2\x80\x83three\xc2\x85 "), 3u);
  RecallQuery q;
  for (const char* text : {"What LED to this", "follow-up", "is it UNRESOLVED", "same episode please"}) {
    q.query_text = text;
    EXPECT_TRUE(choose_planning_profile(false, q)) << text;
  }
  q.query_text = "plain question";
  EXPECT_FALSE(choose_planning_profile(false, q));
  EXPECT_TRUE(choose_planning_profile(true, q));
  q.filters.episode_id = "e";
  EXPECT_TRUE(choose_planning_profile(false, q));
}

}  // namespace
}  // namespace talvex::memory
