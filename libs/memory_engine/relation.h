#pragma once
// Relation expansion: a continuity-aware recall pulls in kept records that
// link to records already in the result, hop by hop.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "memory_engine/scoring.h"

namespace talvex::memory {

enum class RelationKind : std::uint8_t {
  kEpisodeMembership = 0,
  kChronology = 1,
  kCausal = 2,
  kRelated = 3,
  kLineage = 4,
};

float relation_weight(RelationKind kind);
std::string_view relation_label(RelationKind kind);  // "graph_relation=episode_membership", ...

// The kinds of outgoing link from `record` into the frontier, ascending.
std::vector<RelationKind> relation_kinds(const MemoryRecord& record, const std::set<std::string>& frontier_ids,
                                         const std::set<std::string>& frontier_episodes);
// The same over a record's episode and lineage, for any set of ids.
template <typename Set>
std::vector<RelationKind> relation_kinds_of(const EpisodeContext* episode, const std::vector<LineageLink>& lineage,
                                            const Set& frontier_ids, const Set& frontier_episodes) {
  const auto any_in = [&](const std::vector<std::string>& ids) {
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return frontier_ids.contains(id); });
  };
  std::vector<RelationKind> kinds;
  if (const EpisodeContext* e = episode) {
    if (frontier_episodes.contains(e->episode_id)) kinds.push_back(RelationKind::kEpisodeMembership);
    if ((e->previous_record_id && frontier_ids.contains(*e->previous_record_id)) ||
        (e->next_record_id && frontier_ids.contains(*e->next_record_id))) {
      kinds.push_back(RelationKind::kChronology);
    }
    if (any_in(e->causal_record_ids)) kinds.push_back(RelationKind::kCausal);
    if (any_in(e->related_record_ids)) kinds.push_back(RelationKind::kRelated);
  }
  if (std::any_of(lineage.begin(), lineage.end(),
                  [&](const LineageLink& l) { return frontier_ids.contains(l.record_id); })) {
    kinds.push_back(RelationKind::kLineage);
  }
  return kinds;
}
// Largest weight + 0.04 per further kind - 0.08 per hop after the first,
// never below 0.
float relation_score(const std::vector<RelationKind>& kinds, std::uint8_t hop);
// One label per kind, then "graph_hop=<hop>".
std::vector<std::string> graph_relation_labels(const std::vector<RelationKind>& kinds, std::uint8_t hop);

// Channels of a candidate built by the expansion: one that scored on its own
// (`matched_terms` terms), or one reached only through relations.
std::vector<RecallChannel> rescored_graph_channels(const RecallScoreBreakdown& breakdown, std::size_t matched_terms,
                                                   bool blank, float policy_value);
std::vector<RecallChannel> graph_only_channels(const RecallScoreBreakdown& breakdown, float policy_value);

// Adds graph candidates to the map; never changes one already there.
void expand_by_relations(CandidateMap& candidates, const std::vector<MemoryRecord>& kept, const RecallQuery& query,
                         const std::vector<std::string>& terms, const ScorerSettings& settings,
                         std::uint8_t graph_expansion_hops, std::optional<std::uint64_t> now_ms);

}  // namespace talvex::memory
