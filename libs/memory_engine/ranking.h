#pragma once
// The orders in which a recall ranks candidates and the store picks records
// to archive. Every order ends on the record id, so no two records tie.

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "memory_engine/candidate.h"
#include "memory_engine/record.h"

namespace talvex::memory {

// Any code above 2 ranks as reverse chronological.
enum class RecallOrdering : std::uint8_t { kRelevance = 0, kChronological = 1, kReverseChronological = 2 };

// The episode's last activity, else its start, else the record's update time.
std::uint64_t timeline_time(const MemoryRecord& record);

// An unsigned key whose order is the IEEE 754 total order of the floats.
std::uint32_t total_order_key(float x);
// IEEE 754 totalOrder of 32-bit floats: -NaN < -inf < ... < -0 < +0 < ... <
// +inf < +NaN.
std::strong_ordering total_order(float a, float b);
// Byte-wise; a prefix comes before the longer id.
std::strong_ordering id_order(std::string_view a, std::string_view b);

// Stable sort in place by the ordering (Relevance with a blank query uses
// newest first, then importance, then id).
void rank_candidates(std::vector<RecallCandidate>& candidates, RecallOrdering ordering, bool blank_query);
// The same order over references, so large candidates need not move.
void rank_candidate_refs(std::vector<const RecallCandidate*>& candidates, RecallOrdering ordering, bool blank_query);

// Less-than for the count-limit pass: oldest update first, then the less
// important, then the smaller id. Use with a stable sort.
bool eviction_order(const StoredRecord& a, const StoredRecord& b);

}  // namespace talvex::memory
