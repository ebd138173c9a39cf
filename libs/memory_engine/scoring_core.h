#pragma once
// The score terms themselves, written once over the pieces they read, so the
// per-record functions of scoring.h and the store's recall over its mirror do
// the same float operations in the same order. Internal to the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_engine/candidate.h"
#include "memory_engine/query.h"
#include "memory_engine/record.h"
#include "memory_engine/scoring.h"

namespace talvex::memory::scoring_core {

// Which cue phrases the ASCII-lowered query text contains.
struct QueryCues {
  bool chronology = false;
  bool duration = false;
  bool recurrence = false;
  bool boundary = false;
  bool what_changed = false;
  bool what_happened_next = false;
  bool what_led = false;
};
QueryCues query_cues(std::string_view lowered_query);

// What a recall works out once about its query.
struct QueryContext {
  const RecallQuery& query;
  const std::vector<std::string>& terms;
  bool blank = false;
  QueryCues cues;
};

// A record's lowered texts, in pieces: the record text is the pieces joined
// with spaces. A term holds no space, so it occurs in the joined text exactly
// when it occurs in one piece.
struct RecordText {
  std::string_view pieces[3];
  std::size_t piece_count = 0;
  const std::vector<std::string>* labels = nullptr;  // lowered
  std::string_view source;                           // lowered
  std::string_view episode_text;                     // lowered
};

float cue_bonus(const EpisodeContext* episode, const MemoryScope& scope, const QueryCues& cues);
float recency(std::uint64_t updated_at_unix_ms, std::uint64_t window_ms, std::optional<std::uint64_t> now_ms,
              float bonus);
float episode_match(const EpisodeContext* episode, const RecallFilters& filters, std::string_view episode_text,
                    const std::vector<std::string>& terms, const QueryCues& cues);
float salience(const EpisodeContext* episode);
float policy(const MemoryScope& scope, MemoryQualityState quality, MemoryHistoricalState historical,
             const RecallQuery& query, bool continuity_aware, PolicyProfile profile);
// The same from whether the record's source equals the query's.
float policy_value(bool source_match, MemoryTrustLevel trust, MemoryQualityState quality,
                   MemoryHistoricalState historical, bool historical_only, bool continuity_aware,
                   PolicyProfile profile);
// The cosine of query vector a and record vector b, summed in one pass in
// index order; 0 unless positive or when the lengths differ.
float dense_similarity(const std::vector<float>& a, const std::vector<float>& b);
// The cosine of two vectors from the sums of one pass; 0 unless positive.
inline float cosine(float dot, float squared_norm_query, float squared_norm_record, float norm_query,
                    float norm_record) {
  if (squared_norm_query == 0.0f || squared_norm_record == 0.0f) return 0.0f;
  const float c = dot / (norm_record * norm_query);
  return c > 0.0f ? c : 0.0f;
}

// The fields of a record that scoring reads besides its texts.
struct RecordFacts {
  const MemoryScope& scope;
  const EpisodeContext* episode;
  MemoryQualityState quality;
  float importance_score;
  std::uint64_t updated_at_unix_ms;
};

// Fills the breakdown and the indices of the matched terms; false when the
// record yields no candidate. `semantic` is called once, for a non-blank
// query only.
template <typename Semantic>
bool score(const ScorerSettings& settings, const RecordFacts& r, const RecordText& text, const QueryContext& q,
           std::optional<std::uint64_t> now_ms, Semantic&& semantic, RecallScoreBreakdown& b,
           std::vector<std::uint32_t>& matched);

// Builds the breakdown of a record reached only through relations.
void graph_only(const ScorerSettings& settings, const RecordFacts& r, const RecordText& text, const QueryContext& q,
                std::optional<std::uint64_t> now_ms, float g, float policy_value, RecallScoreBreakdown& b);

// Adds the policy value to a scored candidate's importance and total.
void apply_policy(RecallScoreBreakdown& b, float adjustment);
// Adds the relation score and policy value to a candidate that scored on its
// own although reached through relations.
void apply_graph(RecallScoreBreakdown& b, float g, float policy_value);

// ---- implementation of the template

struct Weights {
  float lexical;
  float semantic;
  float importance;
};
Weights weights(const ScorerSettings& settings);
bool text_contains(const RecordText& text, std::string_view term);
float metadata(const RecordText& text, const std::vector<std::string>& terms, bool full_mode);
// Lowered labels holding at least one term, and terms the lowered source
// holds.
std::size_t label_hits(const std::vector<std::string>& labels, const std::vector<std::string>& terms);
std::size_t source_hits(std::string_view source, const std::vector<std::string>& terms);
float metadata_from_hits(std::size_t label_hits, std::size_t source_hits, bool full_mode);
void curation_and_importance(bool full_mode, MemoryTrustLevel trust, MemoryQualityState quality,
                             float importance_score, RecallScoreBreakdown& b);
inline void curation_and_importance(bool full_mode, const RecordFacts& r, RecallScoreBreakdown& b) {
  curation_and_importance(full_mode, r.scope.trust_level, r.quality, r.importance_score, b);
}
float full_total(const Weights& w, const RecallScoreBreakdown& b);
float plain_total(const Weights& w, const RecallScoreBreakdown& b);
float blank_total(const Weights& w, const RecallScoreBreakdown& b);

template <typename Semantic>
bool score(const ScorerSettings& settings, const RecordFacts& r, const RecordText& text, const QueryContext& q,
           std::optional<std::uint64_t> now_ms, Semantic&& semantic, RecallScoreBreakdown& b,
           std::vector<std::uint32_t>& matched) {
  const bool full = settings.curation_scoring;
  const Weights w = weights(settings);
  b = RecallScoreBreakdown{};
  if (q.blank) {
    b.temporal = 1.0f;
    b.episodic = episode_match(r.episode, q.query.filters, text.episode_text, {}, q.cues);
    b.salience = salience(r.episode);
    curation_and_importance(full, r, b);
    b.total = blank_total(w, b);
    return true;
  }
  const std::size_t first = matched.size();
  for (std::size_t i = 0; i < q.terms.size(); ++i) {
    if (text_contains(text, q.terms[i])) matched.push_back(static_cast<std::uint32_t>(i));
  }
  b.semantic = semantic();
  if (b.semantic == 0.0f && matched.size() == first) return false;
  b.lexical = static_cast<float>(matched.size() - first);
  b.metadata = metadata(text, q.terms, full);
  b.temporal = recency(r.updated_at_unix_ms, full ? kFullRecencyWindowMs : kPlainRecencyWindowMs, now_ms,
                       cue_bonus(r.episode, r.scope, q.cues));
  b.episodic = episode_match(r.episode, q.query.filters, text.episode_text, q.terms, q.cues);
  b.salience = salience(r.episode);
  curation_and_importance(full, r, b);
  b.graph = 0.0f;
  b.total = full ? full_total(w, b) : plain_total(w, b);
  return true;
}

}  // namespace talvex::memory::scoring_core
