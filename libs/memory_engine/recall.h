#pragma once
// The recall pipeline: scan, filter, score, expand, rank and select records
// within a count and a word budget, with an optional explanation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "memory_engine/candidate.h"
#include "memory_engine/config.h"
#include "memory_engine/query.h"
#include "memory_engine/store.h"

namespace talvex::memory {

struct RecallDecision {
  std::string record_id;
  bool selected = false;
  std::optional<std::uint32_t> rank;  // 1-based among the selected
  std::string decision;
  std::vector<std::string> reasons;
  MemoryRecordKind kind = MemoryRecordKind::kEpisodic;
  std::vector<std::string> channels;
  RecallScoreBreakdown breakdown;
  bool via_graph = false;
};

struct RecallExplanation {
  ScoringProfile scoring_profile = ScoringProfile::kBalanced;
  PolicyProfile policy_profile = PolicyProfile::kGeneral;
  bool continuity_aware = false;
  EmbeddingProvider::Kind embedding_provider = EmbeddingProvider::Kind::kDisabled;
  std::vector<std::string> planning_trace;
  std::vector<std::string> retrieval_channels;
  std::string recall_key;
  std::vector<RecallDecision> decisions;  // empty in a hit's explanation
};

struct RecallHit {
  MemoryRecord record;
  RecallScoreBreakdown breakdown;
  std::optional<RecallExplanation> explanation;
};

struct RecallResult {
  std::vector<RecallHit> hits;
  std::optional<RecallExplanation> explanation;
  std::uint64_t candidate_count = 0;
};

// The trace's first label for a non-blank query ("recent_scope_scan" for a
// blank one).
inline constexpr std::string_view kScoringStageLabel = "kv_store_scored_scan";
inline constexpr std::string_view kBlankStageLabel = "recent_scope_scan";

bool choose_planning_profile(bool force_continuity_planning, const RecallQuery& query);
// Pieces of the text between White_Space characters.
std::uint64_t count_words(std::string_view text);
std::vector<std::string> candidate_channel_names(const RecallCandidate& candidate, bool blank);
// The same from a breakdown and whether the record has a conflict block.
std::vector<std::string> channel_names(const RecallScoreBreakdown& breakdown, bool has_conflict, bool blank);

// Runs the whole pipeline against the latest state of the store's mirror,
// touching only the query's tenant and namespace; never writes, and never
// waits for an upsert.
Result<RecallResult, MemoryStoreError> memory_store_recall(MemoryStore& store, RecallQuery query);

}  // namespace talvex::memory
