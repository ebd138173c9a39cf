#include "memory_engine/relation.h"

#include <algorithm>

#include "memory_engine/scoring_core.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

RecallCandidate graph_candidate(const MemoryRecord& record, const RecallQuery& query,
                                const std::vector<std::string>& terms, const ScorerSettings& settings,
                                std::optional<std::uint64_t> now_ms, float g, float policy) {
  const bool blank = is_blank_query(query.query_text);
  if (auto scored = score_record_candidate(settings, record, query, terms, now_ms)) {
    scoring_core::apply_graph(scored->breakdown, g, policy);
    scored->channels = rescored_graph_channels(scored->breakdown, scored->matched_terms.size(), blank, policy);
    return std::move(*scored);
  }
  const std::string episode_text = record.episode ? scoring_episode_text(*record.episode) : std::string();
  scoring_core::RecordText text;
  text.episode_text = episode_text;
  const scoring_core::QueryContext q{query, terms, blank, scoring_core::query_cues(ascii_lower(query.query_text))};
  const scoring_core::RecordFacts facts{record.scope, record.episode ? &*record.episode : nullptr,
                                        record.quality_state, record.importance_score, record.updated_at_unix_ms};
  RecallCandidate c;
  scoring_core::graph_only(settings, facts, text, q, now_ms, g, policy, c.breakdown);
  c.channels = graph_only_channels(c.breakdown, policy);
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
  return relation_kinds_of(record.episode ? &*record.episode : nullptr, record.lineage, frontier_ids, frontier_episodes);
}

std::vector<RecallChannel> rescored_graph_channels(const RecallScoreBreakdown& b, std::size_t matched_terms, bool blank,
                                                   float policy_value) {
  std::vector<RecallChannel> channels = candidate_channels(b, matched_terms, blank);
  add_channel(channels, RecallChannel::kGraph);
  if (b.episodic > 0.0f) add_channel(channels, RecallChannel::kEpisodic);
  if (policy_value != 0.0f) add_channel(channels, RecallChannel::kPolicy);
  return channels;
}

std::vector<RecallChannel> graph_only_channels(const RecallScoreBreakdown& b, float policy_value) {
  std::vector<RecallChannel> channels{RecallChannel::kGraph};
  if (b.episodic > 0.0f) channels.push_back(RecallChannel::kEpisodic);
  if (b.temporal > 0.0f) channels.push_back(RecallChannel::kTemporal);
  if (policy_value != 0.0f) channels.push_back(RecallChannel::kPolicy);
  std::sort(channels.begin(), channels.end());
  return channels;
}

float relation_score(const std::vector<RelationKind>& kinds, std::uint8_t hop) {
  if (kinds.empty()) return 0.0f;
  float strongest = 0.0f;
  for (RelationKind k : kinds) strongest = std::max(strongest, relation_weight(k));
  const float g = strongest + 0.04f * static_cast<float>(kinds.size() - 1) - 0.08f * static_cast<float>(hop - 1);
  return g > 0.0f ? g : 0.0f;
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
