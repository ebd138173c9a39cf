#include "memory_engine/relation.h"

#include <algorithm>

#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

bool any_in(const std::vector<std::string>& ids, const std::set<std::string>& frontier) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return frontier.contains(id); });
}

float at_least_zero(float x) { return x > 0.0f ? x : 0.0f; }

RecallCandidate graph_candidate(const MemoryRecord& record, const RecallQuery& query,
                                const std::vector<std::string>& terms, const ScorerSettings& settings,
                                std::optional<std::uint64_t> now_ms, float g, float policy) {
  if (auto scored = score_record_candidate(settings, record, query, terms, now_ms)) {
    RecallScoreBreakdown& b = scored->breakdown;
    b.graph = b.graph + g;
    b.total = b.total + g;
    if (policy != 0.0f) {
      b.importance = at_least_zero(b.importance + policy);
      b.total = b.total + policy;
    }
    scored->channels = candidate_channels(b, scored->matched_terms.size(), is_blank_query(query.query_text));
    add_channel(scored->channels, RecallChannel::kGraph);
    if (b.episodic > 0.0f) add_channel(scored->channels, RecallChannel::kEpisodic);
    if (policy != 0.0f) add_channel(scored->channels, RecallChannel::kPolicy);
    return std::move(*scored);
  }
  const bool full = settings.curation_scoring;
  RecallCandidate c;
  RecallScoreBreakdown& b = c.breakdown;
  b.temporal = recency_score(record, query.query_text, full ? kFullRecencyWindowMs : kPlainRecencyWindowMs, now_ms);
  b.episodic = episode_match_score(record, query, terms);
  b.salience = salience_score(record);
  b.curation = full ? curation_adjustment(record.scope.trust_level, record.quality_state) : 0.0f;
  b.importance = at_least_zero(policy + record.importance_score);
  b.graph = g;
  b.total = g + 0.15f * b.temporal + 0.35f * b.episodic + 0.25f * b.salience + 0.25f * b.curation +
            0.5f * b.importance;
  c.channels.push_back(RecallChannel::kGraph);
  if (b.episodic > 0.0f) c.channels.push_back(RecallChannel::kEpisodic);
  if (b.temporal > 0.0f) c.channels.push_back(RecallChannel::kTemporal);
  if (policy != 0.0f) c.channels.push_back(RecallChannel::kPolicy);
  std::sort(c.channels.begin(), c.channels.end());
  c.record = record;
  return c;
}

}  // namespace

float relation_weight(RelationKind kind) {
  switch (kind) {
    case RelationKind::kEpisodeMembership: return 0.45f;
    case RelationKind::kChronology: return 0.35f;
    case RelationKind::kCausal: return 0.32f;
    case RelationKind::kRelated: return 0.24f;
    case RelationKind::kLineage: return 0.28f;
  }
  return 0.0f;
}

std::string_view relation_label(RelationKind kind) {
  switch (kind) {
    case RelationKind::kEpisodeMembership: return "graph_relation=episode_membership";
    case RelationKind::kChronology: return "graph_relation=chronology";
    case RelationKind::kCausal: return "graph_relation=causal";
    case RelationKind::kRelated: return "graph_relation=related";
    case RelationKind::kLineage: return "graph_relation=lineage";
  }
  return "";
}

std::vector<RelationKind> relation_kinds(const MemoryRecord& record, const std::set<std::string>& frontier_ids,
                                         const std::set<std::string>& frontier_episodes) {
  std::vector<RelationKind> kinds;
  if (const auto& e = record.episode) {
    if (frontier_episodes.contains(e->episode_id)) kinds.push_back(RelationKind::kEpisodeMembership);
    if ((e->previous_record_id && frontier_ids.contains(*e->previous_record_id)) ||
        (e->next_record_id && frontier_ids.contains(*e->next_record_id))) {
      kinds.push_back(RelationKind::kChronology);
    }
    if (any_in(e->causal_record_ids, frontier_ids)) kinds.push_back(RelationKind::kCausal);
    if (any_in(e->related_record_ids, frontier_ids)) kinds.push_back(RelationKind::kRelated);
  }
  if (std::any_of(record.lineage.begin(), record.lineage.end(),
                  [&](const LineageLink& l) { return frontier_ids.contains(l.record_id); })) {
    kinds.push_back(RelationKind::kLineage);
  }
  return kinds;
}

float relation_score(const std::vector<RelationKind>& kinds, std::uint8_t hop) {
  if (kinds.empty()) return 0.0f;
  float strongest = 0.0f;
  for (RelationKind k : kinds) strongest = std::max(strongest, relation_weight(k));
  const float g = strongest + 0.04f * static_cast<float>(kinds.size() - 1) - 0.08f * static_cast<float>(hop - 1);
  return at_least_zero(g);
}

std::vector<std::string> graph_relation_labels(const std::vector<RelationKind>& kinds, std::uint8_t hop) {
  std::vector<std::string> labels;
  labels.reserve(kinds.size() + 1);
  for (RelationKind k : kinds) labels.emplace_back(relation_label(k));
  labels.push_back("graph_hop=" + std::to_string(hop));
  return labels;
}

void expand_by_relations(CandidateMap& candidates, const std::vector<MemoryRecord>& kept, const RecallQuery& query,
                         const std::vector<std::string>& terms, const ScorerSettings& settings,
                         std::uint8_t graph_expansion_hops, std::optional<std::uint64_t> now_ms) {
  std::set<std::string> frontier_ids;
  std::set<std::string> frontier_episodes;
  for (const auto& [id, candidate] : candidates) {
    frontier_ids.insert(id);
    if (candidate.record.episode) frontier_episodes.insert(candidate.record.episode->episode_id);
  }
  for (unsigned hop = 1; hop <= graph_expansion_hops; ++hop) {
    if (frontier_ids.empty()) return;
    std::set<std::string> reached_ids;
    std::set<std::string> reached_episodes;
    const auto hop8 = static_cast<std::uint8_t>(hop);
    for (const MemoryRecord& record : kept) {
      if (!scope_matches(record.scope, query.scope)) continue;
      if (candidates.contains(record.id)) continue;
      const auto kinds = relation_kinds(record, frontier_ids, frontier_episodes);
      if (kinds.empty()) continue;
      const float g = relation_score(kinds, hop8);
      if (!(g > 0.0f)) continue;
      const float policy = policy_adjustment(record, query, true, settings.policy_profile);
      RecallCandidate candidate = graph_candidate(record, query, terms, settings, now_ms, g, policy);
      candidate.graph_labels = graph_relation_labels(kinds, hop8);
      candidate.via_graph = true;
      reached_ids.insert(record.id);
      if (record.episode) reached_episodes.insert(record.episode->episode_id);
      candidates.emplace(record.id, std::move(candidate));
    }
    if (reached_ids.empty()) return;
    frontier_ids = std::move(reached_ids);
    frontier_episodes = std::move(reached_episodes);
  }
}

}  // namespace talvex::memory
