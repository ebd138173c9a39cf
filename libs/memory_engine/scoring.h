#pragma once
// Per-record recall scoring: cue words, the score terms, the policy
// adjustment and the scoring pass that fills the candidate map.
//
// Every sum is in single precision, in the order the terms are listed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_engine/candidate.h"
#include "memory_engine/config.h"
#include "memory_engine/query.h"
#include "memory_engine/record.h"

namespace talvex::memory {

// Copied from the engine configuration when a recall starts.
struct ScorerSettings {
  bool curation_scoring = false;  // full mode when on, plain mode when off
  ScoringProfile scoring_profile = ScoringProfile::kBalanced;
  PolicyProfile policy_profile = PolicyProfile::kGeneral;
  EmbeddingProvider embedding;
};

inline constexpr std::uint64_t kFullRecencyWindowMs = 2'592'000'000;  // 30 days
inline constexpr std::uint64_t kPlainRecencyWindowMs = 604'800'000;   // 7 days

using CandidateMap = std::map<std::string, RecallCandidate>;

// Letters A to Z lowered; every other byte kept.
std::string ascii_lower(std::string_view text);
// The query split at White_Space into lowered, non-empty terms, repeats kept.
std::vector<std::string> query_terms(std::string_view query_text);
bool is_blank_query(std::string_view query_text);
// The lowered text a record is matched and embedded by: content, summary and,
// in full mode, the source, joined by spaces.
std::string scoring_record_text(const MemoryRecord& record, bool full_mode);
// The lowered episode text the query terms are counted in.
std::string scoring_episode_text(const EpisodeContext& episode);

// `now_ms` is the wall clock in milliseconds, absent when it reads before
// the epoch (age then counts as 0).
float recency_score(const MemoryRecord& record, std::string_view query_text, std::uint64_t window_ms,
                    std::optional<std::uint64_t> now_ms);
float episodic_cue_bonus(const MemoryRecord& record, std::string_view query_text);
float episode_match_score(const MemoryRecord& record, const RecallQuery& query, const std::vector<std::string>& terms);
float salience_score(const MemoryRecord& record);
float curation_adjustment(MemoryTrustLevel trust, MemoryQualityState quality);
float semantic_similarity(const EmbeddingProvider& provider, std::string_view query_text,
                          std::string_view record_text);
float policy_adjustment(const MemoryRecord& record, const RecallQuery& query, bool continuity_aware,
                        PolicyProfile profile);
std::vector<RecallChannel> candidate_channels(const RecallScoreBreakdown& breakdown, std::size_t matched_terms,
                                              bool blank);
// Adds a channel, keeping the list ascending and free of duplicates.
void add_channel(std::vector<RecallChannel>& channels, RecallChannel channel);

std::optional<RecallCandidate> score_record_candidate(const ScorerSettings& settings, const MemoryRecord& record,
                                                      const RecallQuery& query,
                                                      const std::vector<std::string>& terms,
                                                      std::optional<std::uint64_t> now_ms);

// Scores every kept record whose scope matches the query, adds the policy
// adjustment, and collects the candidates by id.
CandidateMap scoring_pass(const std::vector<MemoryRecord>& kept, const RecallQuery& query,
                          const std::vector<std::string>& terms, const ScorerSettings& settings,
                          bool continuity_aware, std::optional<std::uint64_t> now_ms);

}  // namespace talvex::memory
