#include "memory_engine/scoring.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/unicode.h"
#include "memory_engine/embedding.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

struct ProfileWeights {
  float lexical;
  float semantic;
  float importance;
};

// [mode][scoring_profile]: mode 0 full, 1 plain.
constexpr ProfileWeights kWeights[2][3] = {
    {{1.0f, 0.5f, 1.0f}, {1.15f, 0.3f, 0.65f}, {0.75f, 0.4f, 1.7f}},
    {{1.0f, 0.45f, 1.0f}, {1.25f, 0.25f, 0.35f}, {0.75f, 0.35f, 1.5f}},
};

ProfileWeights weights(const ScorerSettings& s) {
  const auto profile = std::min<std::size_t>(static_cast<std::size_t>(s.scoring_profile), 2);
  return kWeights[s.curation_scoring ? 0 : 1][profile];
}

constexpr std::array<float, 5> kCurationTrust = {-0.10f, 0.10f, 0.05f, 0.25f, 0.45f};
constexpr std::array<float, 6> kCurationQuality = {-0.05f, 0.00f, 0.20f, -0.15f, -0.40f, -0.50f};

// Policy rows, one column per policy profile.
using PolicyRow = std::array<float, 5>;
constexpr PolicyRow kPolicySourceMatch = {0.12f, 0.16f, 0.04f, 0.10f, 0.14f};
constexpr std::array<PolicyRow, 5> kPolicyTrust = {{
    {-0.08f, -0.14f, -0.04f, -0.07f, -0.10f},
    {0.03f, 0.01f, 0.04f, 0.03f, 0.02f},
    {0.00f, -0.03f, 0.03f, 0.01f, 0.00f},
    {0.09f, 0.13f, 0.07f, 0.10f, 0.12f},
    {0.14f, 0.20f, 0.10f, 0.13f, 0.18f},
}};
constexpr PolicyRow kPolicyDraft = {-0.03f, -0.06f, -0.01f, -0.03f, -0.04f};
constexpr PolicyRow kPolicyActive = {0.03f, 0.05f, 0.02f, 0.04f, 0.05f};
constexpr PolicyRow kPolicyVerified = {0.08f, 0.12f, 0.05f, 0.09f, 0.10f};
constexpr PolicyRow kPolicyArchivedFast = {-0.08f, -0.12f, -0.02f, -0.06f, -0.08f};
constexpr PolicyRow kPolicyArchivedContinuity = {-0.02f, -0.05f, 0.01f, -0.01f, -0.02f};
constexpr PolicyRow kPolicySuppressed = {-0.20f, -0.28f, -0.12f, -0.18f, -0.24f};
constexpr PolicyRow kPolicyDeleted = {-0.30f, -0.40f, -0.18f, -0.28f, -0.36f};
constexpr PolicyRow kPolicyCurrent = {0.06f, 0.09f, 0.03f, 0.07f, 0.08f};
constexpr PolicyRow kPolicyHistoricalOnlyHistorical = {0.04f, 0.01f, 0.08f, 0.04f, 0.03f};
constexpr PolicyRow kPolicyOtherHistorical = {-0.05f, -0.09f, -0.01f, -0.03f, -0.06f};
constexpr PolicyRow kPolicyHistoricalOnlySuperseded = {-0.02f, -0.05f, 0.02f, -0.01f, -0.03f};
constexpr PolicyRow kPolicyOtherSuperseded = {-0.12f, -0.16f, -0.04f, -0.10f, -0.14f};

constexpr std::array<std::string_view, 6> kChronologyCues = {"timeline", "before", "after", "first", "last", "sequence"};
constexpr std::array<std::string_view, 5> kDurationCues = {"how long", "duration", "lasting", "long-running",
                                                           "long running"};
constexpr std::array<std::string_view, 6> kRecurrenceCues = {"recurring", "repeat", "repeats", "again", "every ", "habit"};
constexpr std::array<std::string_view, 5> kBoundaryCues = {"boundary", "handoff", "checkpoint", "session", "window"};

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

template <std::size_t N>
bool any_cue(std::string_view lowered, const std::array<std::string_view, N>& cues) {
  return std::any_of(cues.begin(), cues.end(), [&](std::string_view cue) { return contains(lowered, cue); });
}

// The larger of x and 0; NaN gives 0.
float at_least_zero(float x) { return x > 0.0f ? x : 0.0f; }
float clamp_unit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

std::string record_text(const MemoryRecord& r, bool full_mode) {
  std::string text = ascii_lower(r.content);
  text += ' ';
  text += ascii_lower(r.summary.value_or(""));
  if (full_mode) {
    text += ' ';
    text += ascii_lower(r.scope.source);
  }
  return text;
}

void append_joined(std::string& out, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
}

std::string episode_text(const EpisodeContext& e) {
  std::string text = e.summary.value_or("");
  text += ' ';
  text += e.goal.value_or("");
  text += ' ';
  text += e.outcome.value_or("");
  text += ' ';
  append_joined(text, e.actor_ids);
  text += ' ';
  text += e.recurrence_key.value_or("");
  text += ' ';
  text += e.boundary_label.value_or("");
  text += ' ';
  append_joined(text, e.related_record_ids);
  text += ' ';
  append_joined(text, e.linked_artifact_uris);
  return ascii_lower(text);
}

float metadata_score(const MemoryRecord& r, const std::vector<std::string>& terms, bool full_mode) {
  std::size_t label_hits = 0;
  for (const auto& label : r.scope.labels) {
    const std::string lowered = ascii_lower(label);
    if (std::any_of(terms.begin(), terms.end(), [&](const std::string& t) { return contains(lowered, t); })) {
      ++label_hits;
    }
  }
  const std::string source = ascii_lower(r.scope.source);
  std::size_t source_hits = 0;
  for (const auto& t : terms) source_hits += contains(source, t) ? 1 : 0;
  const float labels = static_cast<float>(label_hits);
  if (full_mode) return labels + static_cast<float>(source_hits) / 2.0f;
  return labels + (source_hits > 0 ? 0.5f : 0.0f);
}

std::size_t profile_column(PolicyProfile p) { return std::min<std::size_t>(static_cast<std::size_t>(p), 4); }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> query_terms(std::string_view query_text) {
  std::vector<std::string> terms;
  const std::u32string scalars = unicode::decode_lossy(query_text);
  std::size_t i = 0;
  while (i < scalars.size()) {
    while (i < scalars.size() && unicode::is_white_space(scalars[i])) ++i;
    const std::size_t start = i;
    while (i < scalars.size() && !unicode::is_white_space(scalars[i])) ++i;
    if (i > start) terms.push_back(ascii_lower(unicode::encode(std::u32string_view(scalars).substr(start, i - start))));
  }
  return terms;
}

bool is_blank_query(std::string_view query_text) { return unicode::is_blank(query_text); }

float episodic_cue_bonus(const MemoryRecord& record, std::string_view query_text) {
  if (!record.episode) return 0.0f;
  const EpisodeContext& e = *record.episode;
  const std::string q = ascii_lower(query_text);

  float chronology = 0.0f;
  if (any_cue(q, kChronologyCues) && (e.previous_record_id || e.next_record_id || !e.causal_record_ids.empty())) {
    chronology = 0.2f;
  }

  float duration = 0.0f;
  if (any_cue(q, kDurationCues) && e.started_at_unix_ms) {
    const std::optional<std::uint64_t> end = e.ended_at_unix_ms ? e.ended_at_unix_ms : e.last_active_unix_ms;
    if (end && *end >= *e.started_at_unix_ms) {
      const float hours = static_cast<float>(*end - *e.started_at_unix_ms) / 3'600'000.0f;
      duration = 0.15f + 0.2f * std::min(hours, 24.0f) / 24.0f;
    }
  }

  float recurrence = 0.0f;
  if (any_cue(q, kRecurrenceCues)) {
    if (e.recurrence_key) recurrence += 0.2f;
    if (e.recurrence_interval_ms) {
      const float days = static_cast<float>(*e.recurrence_interval_ms) / 86'400'000.0f;
      recurrence += 0.1f + 0.1f * std::min(days, 30.0f) / 30.0f;
    }
  }

  float boundary = 0.0f;
  if (any_cue(q, kBoundaryCues)) {
    if (e.boundary_label) boundary += 0.18f;
    if (record.scope.conversation_id || record.scope.session_id) boundary += 0.08f;
  }
  return chronology + duration + recurrence + boundary;
}

float recency_score(const MemoryRecord& record, std::string_view query_text, std::uint64_t window_ms,
                    std::optional<std::uint64_t> now_ms) {
  std::uint64_t age = 0;
  if (now_ms && *now_ms > record.updated_at_unix_ms) age = *now_ms - record.updated_at_unix_ms;
  age = std::min(age, window_ms);
  const float ratio = window_ms == 0 ? 0.0f : static_cast<float>(age) / static_cast<float>(window_ms);
  return 1.0f - ratio + episodic_cue_bonus(record, query_text);
}

float episode_match_score(const MemoryRecord& record, const RecallQuery& query, const std::vector<std::string>& terms) {
  if (!record.episode) return 0.0f;
  const EpisodeContext& e = *record.episode;
  const RecallFilters& f = query.filters;
  float score = (f.episode_id && *f.episode_id == e.episode_id) ? 1.0f : 0.0f;
  if (f.unresolved_only &&
      (e.continuity_state == EpisodeContinuityState::kOpen || e.continuity_state == EpisodeContinuityState::kAbandoned)) {
    score += 0.35f;
  }
  const std::string text = episode_text(e);
  std::size_t hits = 0;
  for (const auto& t : terms) hits += contains(text, t) ? 1 : 0;
  score += 0.2f * static_cast<float>(hits);
  const std::string q = ascii_lower(query.query_text);
  if (contains(q, "what changed") && e.previous_record_id) score += 0.25f;
  if (contains(q, "what happened next") && e.next_record_id) score += 0.25f;
  if (contains(q, "what led") && !e.causal_record_ids.empty()) score += 0.25f;
  return score;
}

float salience_score(const MemoryRecord& record) {
  if (!record.episode) return 0.0f;
  const EpisodeSalience& s = record.episode->salience;
  float score = static_cast<float>(std::min<std::uint32_t>(s.reuse_count, 10)) / 10.0f * 0.35f +
                clamp_unit(s.novelty_score) * 0.15f + clamp_unit(s.goal_relevance) * 0.35f +
                clamp_unit(s.unresolved_weight) * 0.25f;
  if (const auto& a = record.episode->affective) {
    score = score + clamp_unit(a->urgency) * 0.1f + clamp_unit(a->tension) * 0.05f;
  }
  return score;
}

float curation_adjustment(MemoryTrustLevel trust, MemoryQualityState quality) {
  return kCurationTrust[static_cast<std::size_t>(trust)] + kCurationQuality[static_cast<std::size_t>(quality)];
}

float semantic_similarity(const EmbeddingProvider& provider, std::string_view query_text, std::string_view record_text) {
  switch (provider.kind()) {
    case EmbeddingProvider::Kind::kDisabled:
      return 0.0f;
    case EmbeddingProvider::Kind::kDeterministicLocal:
      if (std::get<EmbeddingProvider::DeterministicLocal>(provider.value).dimensions == 0) return 0.0f;
      break;
    case EmbeddingProvider::Kind::kCustom: {
      const auto& embedder = std::get<EmbeddingProvider::Custom>(provider.value).embedder;
      if (!embedder || embedder->dimensions() == 0) return 0.0f;
      break;
    }
  }
  const std::vector<float> a = embed(provider, query_text);
  const std::vector<float> b = embed(provider, record_text);
  if (a.empty() || b.empty() || a.size() != b.size()) return 0.0f;
  float dot = 0.0f;
  float norm_a = 0.0f;
  float norm_b = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  if (norm_a == 0.0f || norm_b == 0.0f) return 0.0f;
  return at_least_zero(dot / (std::sqrt(norm_b) * std::sqrt(norm_a)));
}

float policy_adjustment(const MemoryRecord& record, const RecallQuery& query, bool continuity_aware,
                        PolicyProfile profile) {
  const std::size_t p = profile_column(profile);
  const float source = record.scope.source == query.scope.source ? kPolicySourceMatch[p] : 0.0f;
  const float trust = kPolicyTrust[static_cast<std::size_t>(record.scope.trust_level)][p];
  float quality = 0.0f;
  switch (record.quality_state) {
    case MemoryQualityState::kDraft: quality = kPolicyDraft[p]; break;
    case MemoryQualityState::kActive: quality = kPolicyActive[p]; break;
    case MemoryQualityState::kVerified: quality = kPolicyVerified[p]; break;
    case MemoryQualityState::kArchived:
      quality = continuity_aware ? kPolicyArchivedContinuity[p] : kPolicyArchivedFast[p];
      break;
    case MemoryQualityState::kSuppressed: quality = kPolicySuppressed[p]; break;
    case MemoryQualityState::kDeleted: quality = kPolicyDeleted[p]; break;
  }
  const bool historical_only = query.filters.historical_mode == RecallHistoricalMode::kHistoricalOnly;
  float historical = 0.0f;
  switch (record.historical_state) {
    case MemoryHistoricalState::kCurrent: historical = kPolicyCurrent[p]; break;
    case MemoryHistoricalState::kHistorical:
      historical = historical_only ? kPolicyHistoricalOnlyHistorical[p] : kPolicyOtherHistorical[p];
      break;
    case MemoryHistoricalState::kSuperseded:
      historical = historical_only ? kPolicyHistoricalOnlySuperseded[p] : kPolicyOtherSuperseded[p];
      break;
  }
  return source + trust + quality + historical;
}

void add_channel(std::vector<RecallChannel>& channels, RecallChannel channel) {
  channels.push_back(channel);
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
}

std::vector<RecallChannel> candidate_channels(const RecallScoreBreakdown& b, std::size_t matched_terms, bool blank) {
  std::vector<RecallChannel> channels;
  if (matched_terms != 0) channels.push_back(RecallChannel::kLexical);
  if (b.semantic > 0.0f) channels.push_back(RecallChannel::kSemantic);
  if (b.metadata > 0.0f) channels.push_back(RecallChannel::kMetadata);
  if (b.episodic > 0.0f) channels.push_back(RecallChannel::kEpisodic);
  if (blank || b.temporal > 0.0f) channels.push_back(RecallChannel::kTemporal);
  std::sort(channels.begin(), channels.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  return channels;
}

std::optional<RecallCandidate> score_record_candidate(const ScorerSettings& settings, const MemoryRecord& record,
                                                      const RecallQuery& query,
                                                      const std::vector<std::string>& terms,
                                                      std::optional<std::uint64_t> now_ms) {
  const bool full = settings.curation_scoring;
  const ProfileWeights w = weights(settings);
  const bool blank = is_blank_query(query.query_text);
  RecallCandidate c;
  RecallScoreBreakdown& b = c.breakdown;

  const auto curation_and_importance = [&] {
    if (full) {
      b.curation = curation_adjustment(record.scope.trust_level, record.quality_state);
      b.importance = at_least_zero(record.importance_score + b.curation);
    } else {
      b.curation = 0.0f;
      b.importance = record.importance_score;
    }
  };

  if (blank) {
    b.temporal = 1.0f;
    b.episodic = episode_match_score(record, query, {});
    b.salience = salience_score(record);
    curation_and_importance();
    b.total = 0.35f * b.episodic + 1.0f + 0.25f * b.salience + w.importance * b.importance;
  } else {
    const std::string text = record_text(record, full);
    for (const auto& t : terms) {
      if (contains(text, t)) c.matched_terms.push_back(t);
    }
    b.semantic = semantic_similarity(settings.embedding, query.query_text, text);
    if (b.semantic == 0.0f && c.matched_terms.empty()) return std::nullopt;
    b.lexical = static_cast<float>(c.matched_terms.size());
    b.metadata = metadata_score(record, terms, full);
    b.temporal = recency_score(record, query.query_text, full ? kFullRecencyWindowMs : kPlainRecencyWindowMs, now_ms);
    b.episodic = episode_match_score(record, query, terms);
    b.salience = salience_score(record);
    curation_and_importance();
    b.graph = 0.0f;
    if (full) {
      b.total = w.lexical * b.lexical + w.semantic * b.semantic + 0.45f * b.metadata + 0.2f * b.temporal +
                0.35f * b.episodic + 0.25f * b.salience + 0.5f * b.curation + w.importance * b.importance;
    } else {
      b.total = w.lexical * b.lexical + w.semantic * b.semantic + 0.40f * b.metadata + 0.2f * b.temporal +
                0.35f * b.episodic + 0.25f * b.salience + w.importance * b.importance;
    }
  }
  c.record = record;
  c.channels = candidate_channels(b, c.matched_terms.size(), blank);
  return c;
}

CandidateMap scoring_pass(const std::vector<MemoryRecord>& kept, const RecallQuery& query,
                          const std::vector<std::string>& terms, const ScorerSettings& settings,
                          bool continuity_aware, std::optional<std::uint64_t> now_ms) {
  CandidateMap candidates;
  for (const MemoryRecord& record : kept) {
    if (!scope_matches(record.scope, query.scope)) continue;
    auto candidate = score_record_candidate(settings, record, query, terms, now_ms);
    if (!candidate) continue;
    const float adjustment = policy_adjustment(record, query, continuity_aware, settings.policy_profile);
    if (adjustment != 0.0f) {
      candidate->breakdown.importance = at_least_zero(candidate->breakdown.importance + adjustment);
      candidate->breakdown.total = candidate->breakdown.total + adjustment;
      add_channel(candidate->channels, RecallChannel::kPolicy);
    }
    candidates.insert_or_assign(record.id, std::move(*candidate));
  }
  return candidates;
}

}  // namespace talvex::memory
