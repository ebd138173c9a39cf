#include "memory_engine/recall.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <limits>
#include <unordered_set>

#include "common/unicode.h"
#include "memory_engine/ranking.h"
#include "memory_engine/relation.h"
#include "memory_engine/scoring.h"
#include "memory_engine/scoring_core.h"
#include "memory_engine/embedding.h"

namespace talvex::memory {
namespace {

template <typename T>
bool listed(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool unresolved(EpisodeContinuityState s) {
  return s != EpisodeContinuityState::kResolved && s != EpisodeContinuityState::kSuperseded;
}

struct Anchors {
  std::optional<std::uint64_t> after_time;
  std::optional<std::uint64_t> before_time;
};

// The record of that id within the query's scope; ids are unique, so the
// first one found is the only one.
std::optional<std::uint64_t> anchor_time(const Area* area, const std::string& id, const MemoryScope& scope) {
  const MirrorEntry* e = area ? area->find(id) : nullptr;
  if (e && scope_matches(e->record.scope, scope)) return e->timeline;
  return std::nullopt;
}

template <typename R>
bool passes_quality(const R& r, const RecallFilters& f) {
  if (!f.quality_states.empty()) return listed(f.quality_states, r.quality_state);
  switch (r.quality_state) {
    case MemoryQualityState::kDraft:
    case MemoryQualityState::kActive:
    case MemoryQualityState::kVerified:
      return true;
    case MemoryQualityState::kArchived:
      return f.include_archived;
    case MemoryQualityState::kSuppressed:
    case MemoryQualityState::kDeleted:
      return false;
  }
  return false;
}

// The filter chain, in its fixed order.
template <typename R>
bool keep(const R& r, std::uint64_t timeline, const RecallQuery& q, const Anchors& anchors,
          std::optional<std::uint64_t> now_ms) {
  const RecallFilters& f = q.filters;
  if (!scope_matches(r.scope, q.scope)) return false;
  if (r.expires_at_unix_ms && (!now_ms || *r.expires_at_unix_ms <= *now_ms)) return false;
  // Written so that a NaN importance passes.
  if (f.min_importance && r.importance_score < *f.min_importance) return false;
  if (f.source && r.scope.source != *f.source) return false;
  if (f.updated_after_unix_ms && r.updated_at_unix_ms < *f.updated_after_unix_ms) return false;
  if (f.updated_before_unix_ms && r.updated_at_unix_ms > *f.updated_before_unix_ms) return false;
  if (anchors.after_time && !(timeline > *anchors.after_time)) return false;
  if (anchors.before_time && !(timeline < *anchors.before_time)) return false;
  if (!f.trust_levels.empty() && !listed(f.trust_levels, r.scope.trust_level)) return false;
  for (const auto& label : f.required_labels) {
    if (!listed(r.scope.labels, label)) return false;
  }
  if (!f.kinds.empty() && !listed(f.kinds, r.kind)) return false;
  const EpisodeContext* e = r.episode ? &*r.episode : nullptr;
  if (f.episode_id && !(e && e->episode_id == *f.episode_id)) return false;
  if (!f.continuity_states.empty() && !(e && listed(f.continuity_states, e->continuity_state))) return false;
  if (f.unresolved_only && !(e && unresolved(e->continuity_state))) return false;
  if (f.lineage_record_id && r.id != *f.lineage_record_id &&
      std::none_of(r.lineage.begin(), r.lineage.end(),
                   [&](const LineageLink& l) { return l.record_id == *f.lineage_record_id; })) {
    return false;
  }
  if (!f.boundary_labels.empty() && !(e && e->boundary_label && listed(f.boundary_labels, *e->boundary_label))) {
    return false;
  }
  if (f.recurrence_key && !(e && e->recurrence_key == f.recurrence_key)) return false;
  const ConflictAnnotation* c = r.conflict ? &*r.conflict : nullptr;
  if (!f.conflict_states.empty() && !(c && listed(f.conflict_states, c->state))) return false;
  if (!f.conflict_resolutions.empty() && !(c && listed(f.conflict_resolutions, c->resolution))) return false;
  if (f.conflict_review_only &&
      !(c && (c->state == ConflictState::kPotentialConflict || c->state == ConflictState::kUnderReview))) {
    return false;
  }
  switch (f.historical_mode) {
    case RecallHistoricalMode::kCurrentOnly:
      if (r.historical_state != MemoryHistoricalState::kCurrent) return false;
      break;
    case RecallHistoricalMode::kHistoricalOnly:
      if (r.historical_state == MemoryHistoricalState::kCurrent) return false;
      break;
    case RecallHistoricalMode::kIncludeHistorical:
      break;
  }
  return passes_quality(r, f);
}


}  // namespace

bool choose_planning_profile(bool force_continuity_planning, const RecallQuery& query) {
  if (force_continuity_planning || query.filters.episode_id || query.filters.unresolved_only) return true;
  const std::string q = ascii_lower(query.query_text);
  for (std::string_view cue : {"what led", "what changed", "what happened next", "unresolved", "follow up",
                               "follow-up", "same episode"}) {
    if (q.find(cue) != std::string::npos) return true;
  }
  return false;
}

std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (char32_t c : unicode::decode_lossy(text)) {
    const bool space = unicode::is_white_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::vector<std::string> candidate_channel_names(const RecallCandidate& candidate, bool blank) {
  return channel_names(candidate.breakdown, candidate.record.conflict.has_value(), blank);
}

std::vector<std::string> channel_names(const RecallScoreBreakdown& b, bool has_conflict, bool blank) {
  std::vector<std::string> names = {blank ? "temporal" : "lexical", "policy"};
  if (b.semantic > 0.0f) names.emplace_back("semantic");
  if (b.metadata > 0.0f) names.emplace_back("metadata");
  if (b.episodic > 0.0f) names.emplace_back("episodic");
  if (b.salience > 0.0f) names.emplace_back("salience");
  if (b.curation > 0.0f) names.emplace_back("curation");
  if (has_conflict) names.emplace_back("conflict");
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

namespace {

// The ranking as one unsigned key per candidate; the position among the kept
// records breaks ties as the id does, so no two keys are equal.
struct RankKey {
  std::uint64_t first;
  std::uint32_t second;
  std::uint32_t position;
  bool operator<(const RankKey& o) const {
    if (first != o.first) return first < o.first;
    if (second != o.second) return second < o.second;
    return position < o.position;
  }
};

// A scored record of one recall, held by reference to its mirror entry.
struct Candidate {
  const MirrorEntry* entry;
  std::uint32_t position;  // among the kept records, which are in id order
  std::uint32_t matched_begin;
  std::uint32_t matched_count;
  bool via_graph;
  RecallScoreBreakdown breakdown;
  RankKey key{};  // set once the breakdown is final
};

RankKey rank_key(const Candidate& c, RecallOrdering ordering, bool blank) {
  const std::uint64_t newest_first = ~c.entry->timeline;
  const std::uint32_t highest_total = ~total_order_key(c.breakdown.total);
  switch (ordering) {
    case RecallOrdering::kRelevance:
      if (blank) return {newest_first, ~total_order_key(c.entry->record.importance_score), c.position};
      return {highest_total, 0, c.position};
    case RecallOrdering::kChronological:
      return {c.entry->timeline, highest_total, c.position};
    default:
      return {newest_first, highest_total, c.position};
  }
}


// The query's embedding, worked out once.
struct QueryVector {
  std::vector<float> values;
  float squared_norm = 0.0f;
  float norm = 0.0f;
};

class Scorer {
 public:
  Scorer(const ScorerSettings& settings, const MirrorSettings& mirror, const scoring_core::QueryContext& query,
         std::optional<std::uint64_t> now_ms)
      : settings_(settings), q_(query), now_ms_(now_ms) {
    if (q_.blank) return;
    const auto kind = settings.embedding.kind();
    if (kind == EmbeddingProvider::Kind::kDeterministicLocal && mirror.embedding_dimensions != 0) {
      semantic_ = Semantic::kPrecomputed;
      vector_.values = deterministic_embedding(query.query.query_text, mirror.embedding_dimensions);
    } else if (kind == EmbeddingProvider::Kind::kCustom) {
      const auto& embedder = std::get<EmbeddingProvider::Custom>(settings.embedding.value).embedder;
      if (embedder && embedder->dimensions() != 0) {
        semantic_ = Semantic::kCustom;
        vector_.values = embedder->embed(query.query.query_text);
      }
    }
    for (float x : vector_.values) vector_.squared_norm += x * x;
    vector_.norm = std::sqrt(vector_.squared_norm);
  }

  std::vector<std::uint32_t>& matched() { return matched_; }

  float semantic(const MirrorEntry& e) const {
    switch (semantic_) {
      case Semantic::kNone:
        return 0.0f;
      case Semantic::kPrecomputed: {
        // Zero elements of the record add nothing to the dense sums.
        float dot = 0.0f;
        for (const auto& [index, value] : e.texts->embedding) dot += vector_.values[index] * value;
        return scoring_core::cosine(dot, vector_.squared_norm, e.texts->embedding_squared_norm, vector_.norm,
                                    e.texts->embedding_norm);
      }
      case Semantic::kCustom: {
        const auto& embedder = std::get<EmbeddingProvider::Custom>(settings_.embedding.value).embedder;
        return scoring_core::dense_similarity(vector_.values, embedder->embed(record_text(e)));
      }
    }
    return 0.0f;
  }

  bool score(const MirrorEntry& e, RecallScoreBreakdown& b) {
    return scoring_core::score(settings_, facts(e), text(e), q_, now_ms_, [&] { return semantic(e); }, b, matched_);
  }

  void graph_only(const MirrorEntry& e, float g, float policy, RecallScoreBreakdown& b) const {
    scoring_core::graph_only(settings_, facts(e), text(e), q_, now_ms_, g, policy, b);
  }

 private:
  enum class Semantic { kNone, kPrecomputed, kCustom };

  static scoring_core::RecordFacts facts(const MirrorEntry& e) {
    const MirrorRecord& r = e.record;
    return {r.scope, r.episode.get(), r.quality_state, r.importance_score, r.updated_at_unix_ms};
  }
  scoring_core::RecordText text(const MirrorEntry& e) const {
    scoring_core::RecordText t;
    t.pieces[0] = e.content_lower();
    t.pieces[1] = e.summary_lower();
    t.pieces[2] = e.source_lower();
    t.piece_count = settings_.curation_scoring ? 3 : 2;
    t.labels = &e.labels_lower();
    t.source = e.source_lower();
    t.episode_text = e.episode_text();
    return t;
  }
  std::string record_text(const MirrorEntry& e) const {
    std::string out(e.content_lower());
    out += ' ';
    out += e.summary_lower();
    if (settings_.curation_scoring) {
      out += ' ';
      out += e.source_lower();
    }
    return out;
  }

  const ScorerSettings& settings_;
  const scoring_core::QueryContext& q_;
  std::optional<std::uint64_t> now_ms_;
  Semantic semantic_ = Semantic::kNone;
  QueryVector vector_;
  std::vector<std::uint32_t> matched_;
};

// Adds the candidates reached through relations; never changes one there.
void expand(std::vector<Candidate>& candidates, std::vector<char>& in_map,
            const std::vector<const MirrorEntry*>& kept, Scorer& scorer, const RecallQuery& query,
            PolicyProfile profile, std::uint8_t hops) {
  std::set<std::string_view> frontier_ids;
  std::set<std::string_view> frontier_episodes;
  for (const Candidate& c : candidates) {
    frontier_ids.insert(c.entry->record.id);
    if (c.entry->record.episode) frontier_episodes.insert(c.entry->record.episode->episode_id);
  }
  for (unsigned hop = 1; hop <= hops; ++hop) {
    if (frontier_ids.empty()) return;
    std::set<std::string_view> reached_ids;
    std::set<std::string_view> reached_episodes;
    const auto hop8 = static_cast<std::uint8_t>(hop);
    for (std::size_t p = 0; p < kept.size(); ++p) {
      if (in_map[p]) continue;
      const MirrorRecord& r = kept[p]->record;
      const auto kinds = relation_kinds_of(r.episode.get(), r.lineage, frontier_ids, frontier_episodes);
      if (kinds.empty()) continue;
      const float g = relation_score(kinds, hop8);
      if (!(g > 0.0f)) continue;
      const float policy = scoring_core::policy(r.scope, r.quality_state, r.historical_state, query, true, profile);
      Candidate c{kept[p], static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(scorer.matched().size()), 0,
                  true, {}};
      if (scorer.score(*kept[p], c.breakdown)) {
        c.matched_count = static_cast<std::uint32_t>(scorer.matched().size()) - c.matched_begin;
        scoring_core::apply_graph(c.breakdown, g, policy);
      } else {
        scorer.graph_only(*kept[p], g, policy, c.breakdown);
      }
      reached_ids.insert(r.id);
      if (r.episode) reached_episodes.insert(r.episode->episode_id);
      in_map[p] = 1;
      c.key = rank_key(c, query.filters.ordering, is_blank_query(query.query_text));
      candidates.push_back(c);
    }
    if (reached_ids.empty()) return;
    frontier_ids = std::move(reached_ids);
    frontier_episodes = std::move(reached_episodes);
  }
}

}  // namespace

Result<RecallResult, MemoryStoreError> memory_store_recall(MemoryStore& store, RecallQuery query) {
  // 1. Start: copy what the recall reads of the configuration.
  const bool blank = is_blank_query(query.query_text);
  const MemoryEngineConfig& engine = store.config().engine;
  ScorerSettings settings{engine.curation_scoring, engine.scoring_profile, engine.policy_profile,
                          store.config().embedding};
  if (settings.embedding.kind() == EmbeddingProvider::Kind::kDisabled && engine.deterministic_embedding_fallback) {
    settings.embedding = EmbeddingProvider::deterministic_local(std::max<std::uint64_t>(engine.embedding_dimensions, 1));
  }
  const std::uint8_t hops = engine.graph_expansion_hops;
  const RecallFilters& filters = query.filters;

  // 2. Planning profile.
  const bool continuity_aware = choose_planning_profile(engine.force_continuity_planning, query);
  const std::string planning_label =
      continuity_aware ? "planning_profile=continuity_aware" : "planning_profile=fast_path";

  // 3. The records, from the latest state of the mirror, and the anchors.
  const std::shared_ptr<const MirrorSnapshot> snapshot = store.snapshot();
  if (!snapshot->broken->empty()) return fail_with(MemoryStoreError(snapshot->broken->begin()->second));
  // Only the query's tenant and namespace can match its scope.
  const Area* area = snapshot->area(query.scope.tenant_id, query.scope.namespace_);
  Anchors anchors;
  if (filters.after_record_id) {
    anchors.after_time = anchor_time(area, *filters.after_record_id, query.scope);
    if (!anchors.after_time) return fail_with(store_errors::anchor_not_found("after", *filters.after_record_id));
  }
  if (filters.before_record_id) {
    anchors.before_time = anchor_time(area, *filters.before_record_id, query.scope);
    if (!anchors.before_time) return fail_with(store_errors::anchor_not_found("before", *filters.before_record_id));
  }
  if (anchors.after_time && anchors.before_time && !(*anchors.after_time < *anchors.before_time)) {
    return fail_with(store_errors::anchors_out_of_order());
  }

  // 4-6. Filter chain, terms and scoring in one pass over the area in id
  // order; kept records stay in that order.
  auto now = now_unix_ms(store.clock());
  const std::optional<std::uint64_t> now_ms = now.ok() ? std::optional<std::uint64_t>(*now) : std::nullopt;
  const std::vector<std::string> terms = blank ? std::vector<std::string>{} : query_terms(query.query_text);
  const scoring_core::QueryContext context{query, terms, blank, scoring_core::query_cues(ascii_lower(query.query_text))};
  Scorer scorer(settings, store.mirror_settings(), context, now_ms);
  std::vector<const MirrorEntry*> all;
  if (area) {
    all.reserve(area->size());
    area->for_each([&](const MirrorEntry& e) { all.push_back(&e); });
  }
  std::vector<const MirrorEntry*> kept;
  kept.reserve(all.size());
  std::vector<Candidate> candidates;
  candidates.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Entries lie apart in memory: ask for the next ones' lines early.
    if (i + 8 < all.size()) {
      const char* ahead = reinterpret_cast<const char*>(all[i + 8]);
      for (int line = 0; line < 5; ++line) __builtin_prefetch(ahead + 64 * line);
    }
    if (i + 4 < all.size()) {
      __builtin_prefetch(all[i + 4]->record.content.data());
      __builtin_prefetch(all[i + 4]->texts.get());
    }
    if (i + 2 < all.size() && all[i + 2]->texts) {
      __builtin_prefetch(all[i + 2]->texts->lowered.data());
      __builtin_prefetch(all[i + 2]->texts->embedding.data());
    }
    const MirrorEntry& e = *all[i];
    if (!keep(e.record, e.timeline, query, anchors, now_ms)) continue;
    const auto p = static_cast<std::uint32_t>(kept.size());
    kept.push_back(&e);
    Candidate c{&e, p, static_cast<std::uint32_t>(scorer.matched().size()), 0, false, {}};
    if (!scorer.score(e, c.breakdown)) continue;
    c.matched_count = static_cast<std::uint32_t>(scorer.matched().size()) - c.matched_begin;
    const MirrorRecord& r = e.record;
    const float adjustment =
        scoring_core::policy(r.scope, r.quality_state, r.historical_state, query, continuity_aware,
                             settings.policy_profile);
    if (adjustment != 0.0f) scoring_core::apply_policy(c.breakdown, adjustment);
    // Worked out while the entry is in cache.
    c.key = rank_key(c, filters.ordering, blank);
    candidates.push_back(c);
  }
  // 7. Relation expansion.
  if (hops >= 1 && continuity_aware) {
    std::vector<char> in_map(kept.size(), 0);
    for (const Candidate& c : candidates) in_map[c.position] = 1;
    expand(candidates, in_map, kept, scorer, query, settings.policy_profile, hops);
  }

  // 8. Ranking. Without an explanation only the part the selection walks
  // needs to be in order; the rest is sorted when the walk gets there.
  std::vector<std::pair<RankKey, const Candidate*>> ranked;
  ranked.reserve(candidates.size());
  for (const Candidate& c : candidates) ranked.emplace_back(c.key, &c);
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::size_t sorted = ranked.size();
  if (!query.include_explanation && ranked.size() > 64) {
    sorted = std::min<std::size_t>(ranked.size(), std::max<std::uint64_t>(64, query.max_items * 4));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(sorted), ranked.end(), by_key);
  } else {
    std::sort(ranked.begin(), ranked.end(), by_key);
  }

  // 9. Selection within max_items and the word budget.
  std::vector<bool> selected(ranked.size(), false);
  std::uint64_t selected_count = 0;
  std::uint64_t remaining = query.token_budget.value_or(std::numeric_limits<std::uint64_t>::max());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (selected_count >= query.max_items) break;
    if (i == sorted) {
      std::sort(ranked.begin() + static_cast<std::ptrdiff_t>(i), ranked.end(), by_key);
      sorted = ranked.size();
    }
    const std::uint64_t words = ranked[i].second->entry->words;
    if (selected_count > 0 && words > remaining) continue;
    remaining = remaining >= words ? remaining - words : 0;
    selected[i] = true;
    ++selected_count;
  }

  // 10. Recall key.
  const std::string recall_key =
      "recall:" + query.scope.tenant_id + ":" + query.scope.namespace_ + ":" + std::to_string(ranked.size());

  RecallResult result;
  result.candidate_count = ranked.size();

  const std::optional<std::string> provider_label = settings.embedding.label();
  const std::string_view stage = blank ? kBlankStageLabel : kScoringStageLabel;
  const auto profiles = [&] {
    RecallExplanation e;
    e.scoring_profile = settings.scoring_profile;
    e.policy_profile = settings.policy_profile;
    e.continuity_aware = continuity_aware;
    e.embedding_provider = settings.embedding.kind();
    e.recall_key = recall_key;
    return e;
  };
  const auto names = [&](const Candidate& c) {
    return channel_names(c.breakdown, c.entry->record.conflict != nullptr, blank);
  };

  // 11. Hits, in ranked order; only they are copied.
  result.hits.reserve(selected_count);
  for (std::size_t i = 0; i < ranked.size() && result.hits.size() < selected_count; ++i) {
    if (!selected[i]) continue;
    const Candidate& c = *ranked[i].second;
    RecallHit hit{to_memory_record(c.entry->record), c.breakdown, std::nullopt};
    if (query.include_explanation) {
      RecallExplanation e = profiles();
      e.planning_trace = {std::string(stage), scoring_profile_label(settings.scoring_profile),
                          policy_profile_label(settings.policy_profile), planning_label};
      if (provider_label) e.planning_trace.push_back(*provider_label);
      if (filters.episode_id) e.planning_trace.emplace_back("episode_filter_applied");
      if (filters.unresolved_only) e.planning_trace.emplace_back("unresolved_only_filter_applied");
      if (c.matched_count != 0) {
        std::string label = "matched_terms=";
        for (std::uint32_t m = 0; m < c.matched_count; ++m) {
          if (m) label += ',';
          label += terms[scorer.matched()[c.matched_begin + m]];
        }
        e.planning_trace.push_back(std::move(label));
      }
      e.retrieval_channels = names(c);
      hit.explanation = std::move(e);
    }
    result.hits.push_back(std::move(hit));
  }
  if (!query.include_explanation) return result;

  // 12. Query-level planning trace.
  RecallExplanation e = profiles();
  e.planning_trace = {std::string(stage), scoring_profile_label(settings.scoring_profile),
                      policy_profile_label(settings.policy_profile), planning_label};
  if (provider_label) e.planning_trace.push_back(*provider_label);
  if (query.token_budget) e.planning_trace.emplace_back("token_budget_applied");
  if (filters.episode_id) e.planning_trace.emplace_back("episode_filter_applied");
  if (filters.unresolved_only) e.planning_trace.emplace_back("unresolved_only_filter_applied");
  if (filters.after_record_id || filters.before_record_id) {
    e.planning_trace.emplace_back("relative_temporal_filter_applied");
  }
  if (!filters.boundary_labels.empty() || filters.recurrence_key) {
    e.planning_trace.emplace_back("episodic_boundary_filter_applied");
  }
  if (!filters.conflict_states.empty() || !filters.conflict_resolutions.empty() || filters.conflict_review_only) {
    e.planning_trace.emplace_back("conflict_review_filter_applied");
  }

  // 13. Query-level channels, in fixed order.
  e.retrieval_channels = {blank ? "temporal" : "lexical", "policy"};
  const auto any = [&](auto predicate) {
    return std::any_of(candidates.begin(), candidates.end(), predicate);
  };
  if (any([](const Candidate& c) { return c.breakdown.semantic > 0.0f; })) e.retrieval_channels.emplace_back("semantic");
  if (any([](const Candidate& c) { return c.breakdown.metadata > 0.0f; })) e.retrieval_channels.emplace_back("metadata");
  if (any([](const Candidate& c) { return c.breakdown.episodic > 0.0f; })) e.retrieval_channels.emplace_back("episodic");
  if (any([](const Candidate& c) { return c.breakdown.salience > 0.0f; })) e.retrieval_channels.emplace_back("salience");
  if (any([](const Candidate& c) { return c.breakdown.curation > 0.0f; })) e.retrieval_channels.emplace_back("curation");
  if (any([](const Candidate& c) { return c.entry->record.conflict != nullptr; })) {
    e.retrieval_channels.emplace_back("conflict");
  }

  // 14. Decisions.
  e.decisions.reserve(ranked.size());
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const Candidate& c = *ranked[i].second;
    RecallDecision d;
    d.record_id = c.entry->record.id;
    d.selected = selected[i];
    if (selected[i]) {
      d.rank = ++rank;
      d.decision = "selected_by_rank";
      d.reasons = {"retained"};
    } else {
      if (i >= query.max_items) d.reasons.emplace_back("max_items_exhausted");
      if (query.token_budget) d.reasons.emplace_back("token_budget_exhausted");
      d.decision = query.token_budget ? "excluded_by_rank_or_budget" : "excluded_by_rank";
    }
    d.kind = c.entry->record.kind;
    d.channels = names(c);
    d.breakdown = c.breakdown;
    d.via_graph = c.via_graph;
    e.decisions.push_back(std::move(d));
  }
  result.explanation = std::move(e);
  return result;
}

}  // namespace talvex::memory
