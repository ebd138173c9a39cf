#pragma once
// A straight recall over the decoded records, step by step as written and
// with no index, mirror or shortcut: what the store's recall must equal.

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "memory_engine/ranking.h"
#include "memory_engine/recall.h"
#include "memory_engine/relation.h"
#include "memory_engine/scoring.h"

namespace talvex::memory::reference {


template <typename T>
bool listed(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

inline bool unresolved(EpisodeContinuityState s) {
  return s != EpisodeContinuityState::kResolved && s != EpisodeContinuityState::kSuperseded;
}

struct Anchors {
  std::optional<std::uint64_t> after_time;
  std::optional<std::uint64_t> before_time;
};

// The first record of that id within the query's scope.
inline std::optional<std::uint64_t> anchor_time(const std::vector<MemoryRecord>& scanned, const std::string& id,
                                         const MemoryScope& scope) {
  for (const auto& r : scanned) {
    if (r.id == id && scope_matches(r.scope, scope)) return timeline_time(r);
  }
  return std::nullopt;
}

inline bool passes_quality(const MemoryRecord& r, const RecallFilters& f) {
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
inline bool keep(const MemoryRecord& r, const RecallQuery& q, const Anchors& anchors, std::optional<std::uint64_t> now_ms) {
  const RecallFilters& f = q.filters;
  if (!scope_matches(r.scope, q.scope)) return false;
  if (r.expires_at_unix_ms && (!now_ms || *r.expires_at_unix_ms <= *now_ms)) return false;
  // Written so that a NaN importance passes.
  if (f.min_importance && r.importance_score < *f.min_importance) return false;
  if (f.source && r.scope.source != *f.source) return false;
  if (f.updated_after_unix_ms && r.updated_at_unix_ms < *f.updated_after_unix_ms) return false;
  if (f.updated_before_unix_ms && r.updated_at_unix_ms > *f.updated_before_unix_ms) return false;
  if (anchors.after_time && !(timeline_time(r) > *anchors.after_time)) return false;
  if (anchors.before_time && !(timeline_time(r) < *anchors.before_time)) return false;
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

inline std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

inline Result<RecallResult, MemoryStoreError> reference_recall(MemoryStore& store, RecallQuery query) {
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

  // 3. Scan and anchors.
  auto scanned = store.scan_memory_records();
  if (!scanned.ok()) return fail_with(std::move(scanned).error());
  Anchors anchors;
  if (filters.after_record_id) {
    anchors.after_time = anchor_time(*scanned, *filters.after_record_id, query.scope);
    if (!anchors.after_time) return fail_with(store_errors::anchor_not_found("after", *filters.after_record_id));
  }
  if (filters.before_record_id) {
    anchors.before_time = anchor_time(*scanned, *filters.before_record_id, query.scope);
    if (!anchors.before_time) return fail_with(store_errors::anchor_not_found("before", *filters.before_record_id));
  }
  if (anchors.after_time && anchors.before_time && !(*anchors.after_time < *anchors.before_time)) {
    return fail_with(store_errors::anchors_out_of_order());
  }

  // 4. Filter chain; kept records stay in scan order.
  auto now = now_unix_ms(store.clock());
  const std::optional<std::uint64_t> now_ms = now.ok() ? std::optional<std::uint64_t>(*now) : std::nullopt;
  // Kept records are compacted in place in the scan buffer.
  std::vector<MemoryRecord>& kept = *scanned;
  std::erase_if(kept, [&](const MemoryRecord& r) { return !keep(r, query, anchors, now_ms); });

  // 5-7. Terms, scoring, relation expansion.
  const std::vector<std::string> terms = blank ? std::vector<std::string>{} : query_terms(query.query_text);
  CandidateMap candidates = scoring_pass(kept, query, terms, settings, continuity_aware, now_ms);
  if (hops >= 1 && continuity_aware) expand_by_relations(candidates, kept, query, terms, settings, hops, now_ms);

  // 8. Ranking, from ascending id order.
  std::vector<const RecallCandidate*> ranked;
  ranked.reserve(candidates.size());
  for (const auto& [id, candidate] : candidates) ranked.push_back(&candidate);
  rank_candidate_refs(ranked, filters.ordering, blank);

  // 9. Selection within max_items and the word budget.
  std::vector<bool> selected(ranked.size(), false);
  std::uint64_t selected_count = 0;
  std::uint64_t remaining = query.token_budget.value_or(std::numeric_limits<std::uint64_t>::max());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (selected_count >= query.max_items) break;
    const MemoryRecord& r = ranked[i]->record;
    const std::uint64_t words = count_words(r.content) + (r.summary ? count_words(*r.summary) : 0);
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

  // 11. Hits, in ranked order.
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (!selected[i]) continue;
    const RecallCandidate& c = *ranked[i];
    RecallHit hit{c.record, c.breakdown, std::nullopt};
    if (query.include_explanation) {
      RecallExplanation e = profiles();
      e.planning_trace = {std::string(stage), scoring_profile_label(settings.scoring_profile),
                          policy_profile_label(settings.policy_profile), planning_label};
      if (provider_label) e.planning_trace.push_back(*provider_label);
      if (filters.episode_id) e.planning_trace.emplace_back("episode_filter_applied");
      if (filters.unresolved_only) e.planning_trace.emplace_back("unresolved_only_filter_applied");
      if (!c.matched_terms.empty()) e.planning_trace.push_back("matched_terms=" + join(c.matched_terms, ","));
      e.retrieval_channels = candidate_channel_names(c, blank);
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
  const auto any = [&](auto predicate) { return std::any_of(ranked.begin(), ranked.end(), predicate); };
  if (any([](const RecallCandidate* c) { return c->breakdown.semantic > 0.0f; })) e.retrieval_channels.emplace_back("semantic");
  if (any([](const RecallCandidate* c) { return c->breakdown.metadata > 0.0f; })) e.retrieval_channels.emplace_back("metadata");
  if (any([](const RecallCandidate* c) { return c->breakdown.episodic > 0.0f; })) e.retrieval_channels.emplace_back("episodic");
  if (any([](const RecallCandidate* c) { return c->breakdown.salience > 0.0f; })) e.retrieval_channels.emplace_back("salience");
  if (any([](const RecallCandidate* c) { return c->breakdown.curation > 0.0f; })) e.retrieval_channels.emplace_back("curation");
  if (any([](const RecallCandidate* c) { return c->record.conflict.has_value(); })) e.retrieval_channels.emplace_back("conflict");

  // 14. Decisions.
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const RecallCandidate& c = *ranked[i];
    RecallDecision d;
    d.record_id = c.record.id;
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
    d.kind = c.record.kind;
    d.channels = candidate_channel_names(c, blank);
    d.breakdown = c.breakdown;
    d.via_graph = c.via_graph;
    e.decisions.push_back(std::move(d));
  }
  result.explanation = std::move(e);
  return result;
}


}  // namespace talvex::memory::reference
