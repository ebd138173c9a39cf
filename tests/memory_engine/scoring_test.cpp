#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_engine/scoring.h"

namespace talvex::memory {
namespace {

using testing::base_episode;
using testing::base_record;
using testing::kDayMs;
using testing::kNowMs;

constexpr std::uint64_t kHourMs = 3'600'000;

struct Scene {
  MemoryRecord record = base_record();
  RecallQuery query;
  ScorerSettings settings;
  bool with_policy = true;  // run the scoring pass, else score_record_candidate alone
};

EpisodeContext& episode(MemoryRecord& r) {
  if (!r.episode) r.episode = base_episode();
  return *r.episode;
}

bool has(const std::vector<RecallChannel>& channels, RecallChannel c) {
  return std::find(channels.begin(), channels.end(), c) != channels.end();
}

TEST(Scoring, Scenarios) {
  using Candidate = std::optional<RecallCandidate>;
  const struct {
    const char* name;
    std::function<void(Scene&)> setup;
    std::function<void(const Scene&, const Candidate&)> check;
  } cases[] = {
      {"blank query: every record, temporal 1, blank total plus policy",
       [](Scene& s) { s.query.query_text = " \t\xe3\x80\x80"; },
       [](const Scene& s, const Candidate& c) {
         ASSERT_TRUE(c);
         const float policy = policy_adjustment(s.record, s.query, false, PolicyProfile::kGeneral);
         EXPECT_FLOAT_EQ(policy, 0.24f);  // source 0.12, Observed 0.03, Active 0.03, Current 0.06
         EXPECT_EQ(c->breakdown.temporal, 1.0f);
         EXPECT_EQ(c->breakdown.lexical, 0.0f);
         EXPECT_EQ(c->breakdown.total, 0.35f * 0.0f + 1.0f + 0.25f * 0.0f + 1.0f * 0.5f + policy);
         EXPECT_EQ(c->channels, (std::vector<RecallChannel>{RecallChannel::kTemporal, RecallChannel::kPolicy}));
         EXPECT_TRUE(c->matched_terms.empty());
       }},
      {"terms found nowhere, no embedding: no candidate", [](Scene& s) { s.query.query_text = "zebra"; },
       [](const Scene&, const Candidate& c) { EXPECT_FALSE(c); }},
      {"term is a substring test: note matches notebook",
       [](Scene& s) {
         s.record.content = "my Notebook";
         s.query.query_text = "note";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_EQ(c->matched_terms, std::vector<std::string>{"note"});
         EXPECT_EQ(c->breakdown.lexical, 1.0f);
         EXPECT_TRUE(has(c->channels, RecallChannel::kLexical));
       }},
      {"Last week matches lasting through last",
       [](Scene& s) {
         s.record.content = "lasting";
         s.query.query_text = "Last week";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_EQ(c->matched_terms, std::vector<std::string>{"last"});
       }},
      {"non-ASCII capitals are not lowered",
       [](Scene& s) {
         s.record.content = "\xc3\xa4";    // ä
         s.query.query_text = "\xc3\x84";  // Ä
       },
       [](const Scene&, const Candidate& c) { EXPECT_FALSE(c); }},
      {"updated exactly one window ago: temporal 0, no Temporal channel",
       [](Scene& s) {
         s.record.updated_at_unix_ms = kNowMs - kPlainRecencyWindowMs;
         s.query.query_text = "hello";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_EQ(c->breakdown.temporal, 0.0f);
         EXPECT_FALSE(has(c->channels, RecallChannel::kTemporal));
       }},
      {"updated a minute ago: temporal just under 1",
       [](Scene& s) {
         s.record.updated_at_unix_ms = kNowMs - 60'000;
         s.query.query_text = "hello";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_LT(c->breakdown.temporal, 1.0f);
         EXPECT_GT(c->breakdown.temporal, 0.999f);
         EXPECT_TRUE(has(c->channels, RecallChannel::kTemporal));
       }},
      {"updated in the future: 1 plus bonus",
       [](Scene& s) {
         s.record.updated_at_unix_ms = kNowMs + kDayMs;
         s.query.query_text = "hello";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_EQ(c->breakdown.temporal, 1.0f);
       }},
      {"how long: 36-hour episode gives a 0.35 duration bonus",
       [](Scene& s) {
         s.record.content = "migration";
         s.record.updated_at_unix_ms = kNowMs;
         episode(s.record).started_at_unix_ms = 1000;
         episode(s.record).ended_at_unix_ms = 1000 + 36 * kHourMs;
         s.query.query_text = "how long did the migration take";
       },
       [](const Scene& s, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_FLOAT_EQ(episodic_cue_bonus(s.record, s.query.query_text), 0.35f);
         EXPECT_FLOAT_EQ(c->breakdown.temporal, 1.35f);
       }},
      {"duration without an end gives nothing",
       [](Scene& s) {
         episode(s.record).started_at_unix_ms = 1000;
         s.query.query_text = "how long hello";
       },
       [](const Scene& s, const Candidate&) { EXPECT_EQ(episodic_cue_bonus(s.record, s.query.query_text), 0.0f); }},
      {"what happened next with a next record: episodic 0.25",
       [](Scene& s) {
         s.record.content = "what happened";
         episode(s.record).next_record_id = "rec-2";
         s.query.query_text = "what happened next";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_FLOAT_EQ(c->breakdown.episodic, 0.25f);
         EXPECT_TRUE(has(c->channels, RecallChannel::kEpisodic));
       }},
      {"unresolved_only with an Abandoned episode adds 0.35",
       [](Scene& s) {
         episode(s.record).continuity_state = EpisodeContinuityState::kAbandoned;
         s.query.filters.unresolved_only = true;
         s.query.query_text = "hello";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_FLOAT_EQ(c->breakdown.episodic, 0.35f);
       }},
      {"unresolved_only with a Resolved episode adds nothing",
       [](Scene& s) {
         episode(s.record).continuity_state = EpisodeContinuityState::kResolved;
         s.query.filters.unresolved_only = true;
         s.query.query_text = "hello";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_EQ(c->breakdown.episodic, 0.0f);
       }},
      {"episode filter match starts at 1",
       [](Scene& s) {
         s.query.filters.episode_id = "ep-1";
         s.query.query_text = "hello";
         episode(s.record);
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_EQ(c->breakdown.episodic, 1.0f);
       }},
      {"policy: same source, Pinned, Verified, Current adds 0.40",
       [](Scene& s) {
         s.record.scope.trust_level = MemoryTrustLevel::kPinned;
         s.record.quality_state = MemoryQualityState::kVerified;
         s.query.query_text = "hello";
         s.query.scope.source = s.record.scope.source;
       },
       [](const Scene& s, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_FLOAT_EQ(policy_adjustment(s.record, s.query, false, PolicyProfile::kGeneral), 0.40f);
         EXPECT_FLOAT_EQ(c->breakdown.importance, 0.5f + 0.40f);
         EXPECT_TRUE(has(c->channels, RecallChannel::kPolicy));
       }},
      {"policy: Untrusted Draft elsewhere is -0.05; importance stops at 0, total drops fully",
       [](Scene& s) {
         s.record.scope.trust_level = MemoryTrustLevel::kUntrusted;
         s.record.quality_state = MemoryQualityState::kDraft;
         s.record.importance_score = 0.02f;
         s.query.scope.source = "elsewhere";
         s.query.query_text = "hello";
       },
       [](const Scene& s, const Candidate& c) {
         ASSERT_TRUE(c);
         const float policy = policy_adjustment(s.record, s.query, false, PolicyProfile::kGeneral);
         EXPECT_FLOAT_EQ(policy, -0.05f);
         EXPECT_EQ(c->breakdown.importance, 0.0f);
         auto plain = score_record_candidate(s.settings, s.record, s.query, query_terms("hello"), kNowMs);
         ASSERT_TRUE(plain);
         EXPECT_EQ(c->breakdown.total, plain->breakdown.total + policy);
       }},
      {"full mode: curation -0.15 clamps importance at 0 and enters the total at half",
       [](Scene& s) {
         s.settings.curation_scoring = true;
         s.with_policy = false;
         s.record.scope.trust_level = MemoryTrustLevel::kUntrusted;
         s.record.quality_state = MemoryQualityState::kDraft;
         s.record.importance_score = 0.1f;
         s.record.updated_at_unix_ms = kNowMs;
         s.query.query_text = "hello";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         const auto& b = c->breakdown;
         EXPECT_FLOAT_EQ(b.curation, -0.15f);
         EXPECT_EQ(b.importance, 0.0f);
         EXPECT_EQ(b.temporal, 1.0f);
         EXPECT_EQ(b.total, 1.0f * 1.0f + 0.5f * 0.0f + 0.45f * 0.0f + 0.2f * 1.0f + 0.35f * 0.0f + 0.25f * 0.0f +
                                0.5f * b.curation + 1.0f * 0.0f);
       }},
      {"plain mode total is the weighted sum in order",
       [](Scene& s) {
         s.with_policy = false;
         s.settings.scoring_profile = ScoringProfile::kLexicalFirst;
         s.record.updated_at_unix_ms = kNowMs;
         s.record.scope.labels = {"Hello-label"};
         episode(s.record).salience = {5, 0.5f, 2.0f, -1.0f};
         s.query.query_text = "hello voice";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         const auto& b = c->breakdown;
         EXPECT_EQ(b.lexical, 1.0f);
         EXPECT_EQ(b.metadata, 1.5f);  // one label, plus 0.5 for the source
         EXPECT_FLOAT_EQ(b.salience, 0.5f * 0.35f + 0.5f * 0.15f + 1.0f * 0.35f + 0.0f * 0.25f);
         EXPECT_EQ(b.total, 1.25f * b.lexical + 0.25f * b.semantic + 0.40f * b.metadata + 0.2f * b.temporal +
                                0.35f * b.episodic + 0.25f * b.salience + 0.35f * b.importance);
       }},
      {"full mode: source terms count half each",
       [](Scene& s) {
         s.settings.curation_scoring = true;
         s.query.query_text = "voice exchange";
         s.record.content = "nothing";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);  // the record text holds the source in full mode
         EXPECT_EQ(c->breakdown.metadata, 1.0f);
         EXPECT_EQ(c->breakdown.lexical, 2.0f);
       }},
      {"labels count once each",
       [](Scene& s) {
         s.record.scope.labels = {"alpha beta", "gamma"};
         s.record.content = "alpha";
         s.query.query_text = "alpha beta";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_EQ(c->breakdown.metadata, 1.0f);
         EXPECT_TRUE(has(c->channels, RecallChannel::kMetadata));
       }},
      {"a repeated term counts twice in lexical and in the episode text",
       [](Scene& s) {
         s.record.content = "notes";
         episode(s.record).summary = "Notes";
         s.query.query_text = "notes notes";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_EQ(c->matched_terms, (std::vector<std::string>{"notes", "notes"}));
         EXPECT_EQ(c->breakdown.lexical, 2.0f);
         EXPECT_FLOAT_EQ(c->breakdown.episodic, 0.4f);
       }},
      {"semantic similarity alone makes a candidate",
       [](Scene& s) {
         s.settings.embedding = EmbeddingProvider::deterministic_local(64);
         s.record.content = "Alpha!";
         s.query.query_text = "(alpha)";
       },
       [](const Scene&, const Candidate& c) {
         ASSERT_TRUE(c);
         EXPECT_TRUE(c->matched_terms.empty());
         EXPECT_FLOAT_EQ(c->breakdown.semantic, 1.0f);
         EXPECT_TRUE(has(c->channels, RecallChannel::kSemantic));
         EXPECT_FALSE(has(c->channels, RecallChannel::kLexical));
       }},
      {"zero-dimension provider gives no similarity",
       [](Scene& s) {
         s.settings.embedding = EmbeddingProvider::deterministic_local(0);
         s.query.query_text = "zebra";
       },
       [](const Scene&, const Candidate& c) { EXPECT_FALSE(c); }},
      {"scope mismatch is skipped by the pass",
       [](Scene& s) {
         s.query.scope.actor_id = "someone else";
         s.query.query_text = "hello";
       },
       [](const Scene&, const Candidate& c) { EXPECT_FALSE(c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.record.updated_at_unix_ms = kNowMs - 60'000;
    s.query.scope = s.record.scope;
    c.setup(s);
    const auto terms = is_blank_query(s.query.query_text) ? std::vector<std::string>{} : query_terms(s.query.query_text);
    std::optional<RecallCandidate> candidate;
    if (s.with_policy) {
      auto map = scoring_pass({s.record}, s.query, terms, s.settings, false, kNowMs);
      if (auto it = map.find(s.record.id); it != map.end()) candidate = it->second;
    } else {
      candidate = score_record_candidate(s.settings, s.record, s.query, terms, kNowMs);
    }
    c.check(s, candidate);
  }
}

TEST(Scoring, CueBonusGroups) {
  MemoryRecord r = base_record();
  r.scope.session_id = "s";
  EpisodeContext& e = episode(r);
  e.previous_record_id = "p";
  e.recurrence_key = "weekly";
  e.recurrence_interval_ms = 15 * kDayMs;
  e.boundary_label = "standup";
  const struct {
    const char* query;
    float bonus;
  } cases[] = {
      {"show the timeline", 0.2f},
      {"what did I do AGAIN", 0.2f + (0.1f + 0.1f * 15.0f / 30.0f)},
      {"every day", 0.2f + (0.1f + 0.1f * 15.0f / 30.0f)},
      {"everyday", 0.0f},  // "every " needs its space
      {"the last session", 0.2f + (0.18f + 0.08f)},
      {"nothing here", 0.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(episodic_cue_bonus(r, c.query), c.bonus) << c.query;
  EXPECT_EQ(episodic_cue_bonus(base_record(), "timeline again"), 0.0f);
}

TEST(Scoring, PolicyTableCorners) {
  MemoryRecord r = base_record();
  RecallQuery q;
  q.scope.source = "other";
  r.scope.trust_level = MemoryTrustLevel::kDerived;
  r.quality_state = MemoryQualityState::kArchived;
  r.historical_state = MemoryHistoricalState::kSuperseded;
  EXPECT_FLOAT_EQ(policy_adjustment(r, q, false, PolicyProfile::kResearch), 0.03f - 0.02f - 0.04f);
  EXPECT_FLOAT_EQ(policy_adjustment(r, q, true, PolicyProfile::kResearch), 0.03f + 0.01f - 0.04f);
  q.filters.historical_mode = RecallHistoricalMode::kHistoricalOnly;
  EXPECT_FLOAT_EQ(policy_adjustment(r, q, true, PolicyProfile::kAutonomousAgent), 0.00f - 0.02f - 0.03f);
  r.historical_state = MemoryHistoricalState::kHistorical;
  EXPECT_FLOAT_EQ(policy_adjustment(r, q, false, PolicyProfile::kSupport), -0.03f - 0.12f + 0.01f);
  EXPECT_FLOAT_EQ(curation_adjustment(MemoryTrustLevel::kPinned, MemoryQualityState::kDeleted), 0.45f - 0.50f);
}

}  // namespace
}  // namespace talvex::memory
