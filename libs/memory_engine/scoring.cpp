#include "memory_engine/scoring.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/unicode.h"
#include "memory_engine/embedding.h"
#include "memory_engine/scoring_core.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

// [mode][scoring_profile]: mode 0 full, 1 plain.
constexpr scoring_core::Weights kWeights[2][3] = {
    {{1.0f, 0.5f, 1.0f}, {1.15f, 0.3f, 0.65f}, {0.75f, 0.4f, 1.7f}},
    {{1.0f, 0.45f, 1.0f}, {1.25f, 0.25f, 0.35f}, {0.75f, 0.35f, 1.5f}},
};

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

void append_joined(std::string& out, const std::vector<std::string>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ' ';
    out += parts[i];
  }
}

std::size_t profile_column(PolicyProfile p) { return std::min<std::size_t>(static_cast<std::size_t>(p), 4); }

// The lowered texts of a record as the per-record functions read them: the
// record text whole, as one piece.
struct LoweredRecord {
  std::string text;
  std::vector<std::string> labels;
  std::string source;
  std::string episode;
  scoring_core::RecordText view() const {
    scoring_core::RecordText t;
    t.pieces[0] = text;
    t.piece_count = 1;
    t.labels = &labels;
    t.source = source;
    t.episode_text = episode;
    return t;
  }
};

LoweredRecord lowered(const MemoryRecord& r, bool full_mode) {
  LoweredRecord l;
  l.text = scoring_record_text(r, full_mode);
  for (const auto& label : r.scope.labels) l.labels.push_back(ascii_lower(label));
  l.source = ascii_lower(r.scope.source);
  if (r.episode) l.episode = scoring_episode_text(*r.episode);
  return l;
}

scoring_core::RecordFacts facts(const MemoryRecord& r) {
  return {r.scope, r.episode ? &*r.episode : nullptr, r.quality_state, r.importance_score, r.updated_at_unix_ms};
}

scoring_core::QueryCues cues_of(std::string_view query_text) { return scoring_core::query_cues(ascii_lower(query_text)); }

}  // namespace

namespace scoring_core {

QueryCues query_cues(std::string_view q) {
  QueryCues c;
  c.chronology = any_cue(q, kChronologyCues);
  c.duration = any_cue(q, kDurationCues);
  c.recurrence = any_cue(q, kRecurrenceCues);
  c.boundary = any_cue(q, kBoundaryCues);
  c.what_changed = contains(q, "what changed");
  c.what_happened_next = contains(q, "what happened next");
  c.what_led = contains(q, "what led");
  return c;
}

float cue_bonus(const EpisodeContext* episode, const MemoryScope& scope, const QueryCues& cues) {
  if (!episode) return 0.0f;
  const EpisodeContext& e = *episode;

  float chronology = 0.0f;
  if (cues.chronology && (e.previous_record_id || e.next_record_id || !e.causal_record_ids.empty())) {
    chronology = 0.2f;
  }

  float duration = 0.0f;
  if (cues.duration && e.started_at_unix_ms) {
    const std::optional<std::uint64_t> end = e.ended_at_unix_ms ? e.ended_at_unix_ms : e.last_active_unix_ms;
    if (end && *end >= *e.started_at_unix_ms) {
      const float hours = static_cast<float>(*end - *e.started_at_unix_ms) / 3'600'000.0f;
      duration = 0.15f + 0.2f * std::min(hours, 24.0f) / 24.0f;
    }
  }

  float recurrence = 0.0f;
  if (cues.recurrence) {
    if (e.recurrence_key) recurrence += 0.2f;
    if (e.recurrence_interval_ms) {
      const float days = static_cast<float>(*e.recurrence_interval_ms) / 86'400'000.0f;
      recurrence += 0.1f + 0.1f * std::min(days, 30.0f) / 30.0f;
    }
  }

  float boundary = 0.0f;
  if (cues.boundary) {
    if (e.boundary_label) boundary += 0.18f;
    if (scope.conversation_id || scope.session_id) boundary += 0.08f;
  }
  return chronology + duration + recurrence + boundary;
}

float recency(std::uint64_t updated_at_unix_ms, std::uint64_t window_ms, std::optional<std::uint64_t> now_ms,
              float bonus) {
  std::uint64_t age = 0;
  if (now_ms && *now_ms > updated_at_unix_ms) age = *now_ms - updated_at_unix_ms;
  age = std::min(age, window_ms);
  const float ratio = window_ms == 0 ? 0.0f : static_cast<float>(age) / static_cast<float>(window_ms);
  return 1.0f - ratio + bonus;
}

float episode_match(const EpisodeContext* episode, const RecallFilters& f, std::string_view episode_text,
                    const std::vector<std::string>& terms, const QueryCues& cues) {
  if (!episode) return 0.0f;
  const EpisodeContext& e = *episode;
  float score = (f.episode_id && *f.episode_id == e.episode_id) ? 1.0f : 0.0f;
  if (f.unresolved_only &&
      (e.continuity_state == EpisodeContinuityState::kOpen || e.continuity_state == EpisodeContinuityState::kAbandoned)) {
    score += 0.35f;
  }
  std::size_t hits = 0;
  for (const auto& t : terms) hits += contains(episode_text, t) ? 1 : 0;
  score += 0.2f * static_cast<float>(hits);
  if (cues.what_changed && e.previous_record_id) score += 0.25f;
  if (cues.what_happened_next && e.next_record_id) score += 0.25f;
  if (cues.what_led && !e.causal_record_ids.empty()) score += 0.25f;
  return score;
}

float salience(const EpisodeContext* episode) {
  if (!episode) return 0.0f;
  const EpisodeSalience& s = episode->salience;
  float score = static_cast<float>(std::min<std::uint32_t>(s.reuse_count, 10)) / 10.0f * 0.35f +
                clamp_unit(s.novelty_score) * 0.15f + clamp_unit(s.goal_relevance) * 0.35f +
                clamp_unit(s.unresolved_weight) * 0.25f;
  if (const auto& a = episode->affective) {
    score = score + clamp_unit(a->urgency) * 0.1f + clamp_unit(a->tension) * 0.05f;
  }
  return score;
}

float policy(const MemoryScope& scope, MemoryQualityState quality_state, MemoryHistoricalState historical_state,
             const RecallQuery& query, bool continuity_aware, PolicyProfile profile) {
  return policy_value(scope.source == query.scope.source, scope.trust_level, quality_state, historical_state,
                      query.filters.historical_mode == RecallHistoricalMode::kHistoricalOnly, continuity_aware,
                      profile);
}

float policy_value(bool source_match, MemoryTrustLevel trust_level, MemoryQualityState quality_state,
                   MemoryHistoricalState historical_state, bool historical_only, bool continuity_aware,
                   PolicyProfile profile) {
  const std::size_t p = profile_column(profile);
  const float source = source_match ? kPolicySourceMatch[p] : 0.0f;
  const float trust = kPolicyTrust[static_cast<std::size_t>(trust_level)][p];
  float quality = 0.0f;
  switch (quality_state) {
    case MemoryQualityState::kDraft: quality = kPolicyDraft[p]; break;
    case MemoryQualityState::kActive: quality = kPolicyActive[p]; break;
    case MemoryQualityState::kVerified: quality = kPolicyVerified[p]; break;
    case MemoryQualityState::kArchived:
      quality = continuity_aware ? kPolicyArchivedContinuity[p] : kPolicyArchivedFast[p];
      break;
    case MemoryQualityState::kSuppressed: quality = kPolicySuppressed[p]; break;
    case MemoryQualityState::kDeleted: quality = kPolicyDeleted[p]; break;
  }
  float historical = 0.0f;
  switch (historical_state) {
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

float dense_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || b.empty() || a.size() != b.size()) return 0.0f;
  float dot = 0.0f;
  float norm_a = 0.0f;
  float norm_b = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  return cosine(dot, norm_a, norm_b, std::sqrt(norm_a), std::sqrt(norm_b));
}

Weights weights(const ScorerSettings& s) {
  const auto profile = std::min<std::size_t>(static_cast<std::size_t>(s.scoring_profile), 2);
  return kWeights[s.curation_scoring ? 0 : 1][profile];
}

bool text_contains(const RecordText& text, std::string_view term) {
  for (std::size_t i = 0; i < text.piece_count; ++i) {
    if (contains(text.pieces[i], term)) return true;
  }
  return false;
}

std::size_t label_hits(const std::vector<std::string>& labels, const std::vector<std::string>& terms) {
  std::size_t hits = 0;
  for (const auto& label : labels) {
    if (std::any_of(terms.begin(), terms.end(), [&](const std::string& t) { return contains(label, t); })) ++hits;
  }
  return hits;
}

std::size_t source_hits(std::string_view source, const std::vector<std::string>& terms) {
  std::size_t hits = 0;
  for (const auto& t : terms) hits += contains(source, t) ? 1 : 0;
  return hits;
}

float metadata_from_hits(std::size_t label_hits, std::size_t source_hits, bool full_mode) {
  const float labels = static_cast<float>(label_hits);
  if (full_mode) return labels + static_cast<float>(source_hits) / 2.0f;
  return labels + (source_hits > 0 ? 0.5f : 0.0f);
}

float metadata(const RecordText& text, const std::vector<std::string>& terms, bool full_mode) {
  return metadata_from_hits(label_hits(*text.labels, terms), source_hits(text.source, terms), full_mode);
}

void curation_and_importance(bool full_mode, MemoryTrustLevel trust, MemoryQualityState quality,
                             float importance_score, RecallScoreBreakdown& b) {
  if (full_mode) {
    b.curation = curation_adjustment(trust, quality);
    b.importance = at_least_zero(importance_score + b.curation);
  } else {
    b.curation = 0.0f;
    b.importance = importance_score;
  }
}

float full_total(const Weights& w, const RecallScoreBreakdown& b) {
  return w.lexical * b.lexical + w.semantic * b.semantic + 0.45f * b.metadata + 0.2f * b.temporal +
         0.35f * b.episodic + 0.25f * b.salience + 0.5f * b.curation + w.importance * b.importance;
}

float plain_total(const Weights& w, const RecallScoreBreakdown& b) {
  return w.lexical * b.lexical + w.semantic * b.semantic + 0.40f * b.metadata + 0.2f * b.temporal +
         0.35f * b.episodic + 0.25f * b.salience + w.importance * b.importance;
}

float blank_total(const Weights& w, const RecallScoreBreakdown& b) {
  return 0.35f * b.episodic + 1.0f + 0.25f * b.salience + w.importance * b.importance;
}

void graph_only(const ScorerSettings& settings, const RecordFacts& r, const RecordText& text, const QueryContext& q,
                std::optional<std::uint64_t> now_ms, float g, float policy_value, RecallScoreBreakdown& b) {
  const bool full = settings.curation_scoring;
  b = RecallScoreBreakdown{};
  b.temporal = recency(r.updated_at_unix_ms, full ? kFullRecencyWindowMs : kPlainRecencyWindowMs, now_ms,
                       cue_bonus(r.episode, r.scope, q.cues));
  b.episodic = episode_match(r.episode, q.query.filters, text.episode_text, q.terms, q.cues);
  b.salience = salience(r.episode);
  b.curation = full ? curation_adjustment(r.scope.trust_level, r.quality) : 0.0f;
  b.importance = at_least_zero(policy_value + r.importance_score);
  b.graph = g;
  b.total = g + 0.15f * b.temporal + 0.35f * b.episodic + 0.25f * b.salience + 0.25f * b.curation +
            0.5f * b.importance;
}

void apply_policy(RecallScoreBreakdown& b, float adjustment) {
  b.importance = at_least_zero(b.importance + adjustment);
  b.total = b.total + adjustment;
}

void apply_graph(RecallScoreBreakdown& b, float g, float policy_value) {
  b.graph = b.graph + g;
  b.total = b.total + g;
  if (policy_value != 0.0f) {
    b.importance = at_least_zero(b.importance + policy_value);
    b.total = b.total + policy_value;
  }
}

}  // namespace scoring_core

std::string scoring_record_text(const MemoryRecord& r, bool full_mode) {
  std::string text = ascii_lower(r.content);
  text += ' ';
  text += ascii_lower(r.summary.value_or(""));
  if (full_mode) {
    text += ' ';
    text += ascii_lower(r.scope.source);
  }
  return text;
}

std::string scoring_episode_text(const EpisodeContext& e) {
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
  return scoring_core::cue_bonus(record.episode ? &*record.episode : nullptr, record.scope, cues_of(query_text));
}

float recency_score(const MemoryRecord& record, std::string_view query_text, std::uint64_t window_ms,
                    std::optional<std::uint64_t> now_ms) {
  return scoring_core::recency(record.updated_at_unix_ms, window_ms, now_ms, episodic_cue_bonus(record, query_text));
}

float episode_match_score(const MemoryRecord& record, const RecallQuery& query, const std::vector<std::string>& terms) {
  if (!record.episode) return 0.0f;
  return scoring_core::episode_match(&*record.episode, query.filters, scoring_episode_text(*record.episode), terms,
                                     cues_of(query.query_text));
}

float salience_score(const MemoryRecord& record) {
  return scoring_core::salience(record.episode ? &*record.episode : nullptr);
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
  return scoring_core::dense_similarity(embed(provider, query_text), embed(provider, record_text));
}

float policy_adjustment(const MemoryRecord& record, const RecallQuery& query, bool continuity_aware,
                        PolicyProfile profile) {
  return scoring_core::policy(record.scope, record.quality_state, record.historical_state, query, continuity_aware,
                              profile);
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
  const bool blank = is_blank_query(query.query_text);
  const LoweredRecord text = lowered(record, full);
  const scoring_core::QueryContext q{query, terms, blank, cues_of(query.query_text)};
  RecallCandidate c;
  std::vector<std::uint32_t> matched;
  const auto semantic = [&] { return semantic_similarity(settings.embedding, query.query_text, text.text); };
  if (!scoring_core::score(settings, facts(record), text.view(), q, now_ms, semantic, c.breakdown, matched)) {
    return std::nullopt;
  }
  for (std::uint32_t i : matched) c.matched_terms.push_back(terms[i]);
  c.record = record;
  c.channels = candidate_channels(c.breakdown, c.matched_terms.size(), blank);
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
      scoring_core::apply_policy(candidate->breakdown, adjustment);
      add_channel(candidate->channels, RecallChannel::kPolicy);
    }
    candidates.insert_or_assign(record.id, std::move(*candidate));
  }
  return candidates;
}

}  // namespace talvex::memory
