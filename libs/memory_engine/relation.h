#pragma once
// Relation expansion: a continuity-aware recall pulls in kept records that
// link to records already in the result, hop by hop.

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
// Largest weight + 0.04 per further kind - 0.08 per hop after the first,
// never below 0.
float relation_score(const std::vector<RelationKind>& kinds, std::uint8_t hop);
// One label per kind, then "graph_hop=<hop>".
std::vector<std::string> graph_relation_labels(const std::vector<RelationKind>& kinds, std::uint8_t hop);

// Adds graph candidates to the map; never changes one already there.
void expand_by_relations(CandidateMap& candidates, const std::vector<MemoryRecord>& kept, const RecallQuery& query,
                         const std::vector<std::string>& terms, const ScorerSettings& settings,
                         std::uint8_t graph_expansion_hops, std::optional<std::uint64_t> now_ms);

}  // namespace talvex::memory
