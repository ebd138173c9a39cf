#pragma once
// What a recall asks for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "memory_engine/ranking.h"
#include "memory_engine/record.h"

namespace talvex::memory {

enum class RecallHistoricalMode : std::uint8_t { kCurrentOnly = 0, kIncludeHistorical = 1, kHistoricalOnly = 2 };

// Empty lists and absent options restrict nothing, except the quality rule
// (empty `quality_states`: Draft, Active, Verified, and Archived with
// `include_archived`) and `historical_mode` (current records only).
struct RecallFilters {
  std::optional<std::uint64_t> updated_after_unix_ms;
  std::optional<std::uint64_t> updated_before_unix_ms;
  std::vector<MemoryRecordKind> kinds;
  std::vector<std::string> required_labels;
  std::vector<MemoryTrustLevel> trust_levels;
  std::vector<MemoryQualityState> quality_states;
  std::vector<EpisodeContinuityState> continuity_states;
  std::vector<std::string> boundary_labels;
  std::vector<ConflictState> conflict_states;
  std::vector<ConflictResolution> conflict_resolutions;
  std::optional<std::string> source;
  std::optional<std::string> episode_id;
  std::optional<std::string> lineage_record_id;
  std::optional<std::string> before_record_id;
  std::optional<std::string> after_record_id;
  std::optional<std::string> recurrence_key;
  std::optional<float> min_importance;
  bool include_archived = false;
  bool unresolved_only = false;
  bool conflict_review_only = false;
  RecallOrdering ordering = RecallOrdering::kRelevance;
  RecallHistoricalMode historical_mode = RecallHistoricalMode::kCurrentOnly;
};

struct RecallQuery {
  MemoryScope scope;
  std::string query_text;
  std::uint64_t max_items = 0;
  std::optional<std::uint64_t> token_budget;  // words; absent = unlimited
  RecallFilters filters;
  bool include_explanation = false;
};

}  // namespace talvex::memory
