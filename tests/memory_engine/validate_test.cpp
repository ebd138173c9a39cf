#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_engine/validate.h"

namespace talvex::memory {
namespace {

using testing::base_episode;
using testing::base_record;

using Mutation = std::function<void(MemoryRecord&, std::optional<std::string>&, MemoryEngineConfig&)>;

EpisodeContext& episode(MemoryRecord& r) {
  if (!r.episode) r.episode = base_episode();
  return *r.episode;
}
AffectiveAnnotation& affective(MemoryRecord& r) {
  auto& e = episode(r);
  if (!e.affective) e.affective = AffectiveAnnotation{};
  return *e.affective;
}
ConflictAnnotation& conflict(MemoryRecord& r) {
  if (!r.conflict) r.conflict = ConflictAnnotation{};
  return *r.conflict;
}

constexpr auto kRequest = MemoryStoreErrorKind::kInvalidRequest;

TEST(Validate, OneMutationPerRule) {
  const struct {
    const char* name;
    Mutation mutate;
    MemoryStoreErrorKind kind;
    std::string message;  // empty: valid
  } cases[] = {
      {"base record is valid", [](auto&, auto&, auto&) {}, kRequest, ""},
      {"1 id of spaces", [](auto& r, auto&, auto&) { r.id = "   "; }, kRequest, "memory record id is required"},
      {"1 id of unicode space", [](auto& r, auto&, auto&) { r.id = "\xe3\x80\x80\xc2\x85"; }, kRequest,
       "memory record id is required"},
      {"1 id with a letter passes", [](auto& r, auto&, auto&) { r.id = " a "; }, kRequest, ""},
      {"2 tenant", [](auto& r, auto&, auto&) { r.scope.tenant_id = ""; }, kRequest, "memory record tenant_id is required"},
      {"3 namespace", [](auto& r, auto&, auto&) { r.scope.namespace_ = "\t"; }, kRequest,
       "memory record namespace is required"},
      {"4 actor", [](auto& r, auto&, auto&) { r.scope.actor_id = "\n"; }, kRequest, "memory record actor_id is required"},
      {"5 blank content", [](auto& r, auto&, auto&) { r.content = "  "; }, kRequest,
       "memory record content or artifact is required"},
      {"5 empty content with artifact passes",
       [](auto& r, auto&, auto&) {
         r.content = "";
         r.artifact = ArtifactPointer{"file:///a", {}, {}};
       },
       kRequest, ""},
      {"6.1 schema version before episode id",
       [](auto& r, auto&, auto&) {
         episode(r).schema_version = 2;
         episode(r).episode_id = "";
       },
       MemoryStoreErrorKind::kUnsupported, "unsupported episode schema version 2; expected 1"},
      {"6.2 episode id", [](auto& r, auto&, auto&) { episode(r).episode_id = " "; }, kRequest,
       "episode_id is required when episode context is present"},
      {"6.3 previous is self", [](auto& r, auto&, auto&) { episode(r).previous_record_id = r.id; }, kRequest,
       "episode previous_record_id cannot reference the current record"},
      {"6.3 previous compared exactly",
       [](auto& r, auto&, auto&) {
         r.id = " a ";
         episode(r).previous_record_id = "a";
       },
       kRequest, ""},
      {"6.4 next is self", [](auto& r, auto&, auto&) { episode(r).next_record_id = r.id; }, kRequest,
       "episode next_record_id cannot reference the current record"},
      {"6.5 causal", [](auto& r, auto&, auto&) { episode(r).causal_record_ids = {"x", r.id}; }, kRequest,
       "episode causal_record_ids cannot reference the current record"},
      {"6.6 related", [](auto& r, auto&, auto&) { episode(r).related_record_ids = {r.id}; }, kRequest,
       "episode related_record_ids cannot reference the current record"},
      {"6.7 ended before started wins over last active",
       [](auto& r, auto&, auto&) {
         episode(r).started_at_unix_ms = 10;
         episode(r).ended_at_unix_ms = 5;
         episode(r).last_active_unix_ms = 20;
       },
       kRequest, "episode ended_at_unix_ms cannot be earlier than started_at_unix_ms"},
      {"6.8 last active before started",
       [](auto& r, auto&, auto&) {
         episode(r).started_at_unix_ms = 10;
         episode(r).last_active_unix_ms = 9;
       },
       kRequest, "episode last_active_unix_ms cannot be earlier than started_at_unix_ms"},
      {"6.9 last active after ended, no start",
       [](auto& r, auto&, auto&) {
         episode(r).ended_at_unix_ms = 5;
         episode(r).last_active_unix_ms = 9;
       },
       kRequest, "episode last_active_unix_ms cannot be later than ended_at_unix_ms"},
      {"6.10 recurrence key blank", [](auto& r, auto&, auto&) { episode(r).recurrence_key = ""; }, kRequest,
       "episode recurrence_key cannot be empty when provided"},
      {"6.11 boundary label blank", [](auto& r, auto&, auto&) { episode(r).boundary_label = " "; }, kRequest,
       "episode boundary_label cannot be empty when provided"},
      {"6.12 zero interval before missing key", [](auto& r, auto&, auto&) { episode(r).recurrence_interval_ms = 0; },
       kRequest, "episode recurrence_interval_ms must be greater than zero"},
      {"6.13 interval without key", [](auto& r, auto&, auto&) { episode(r).recurrence_interval_ms = 7; }, kRequest,
       "episode recurrence_key is required when recurrence_interval_ms is present"},
      {"6.14 actors without owner", [](auto& r, auto&, auto&) { episode(r).actor_ids = {"someone"}; }, kRequest,
       "episode actor_ids must include the owning record actor when provided"},
      {"6.14 actors with owner", [](auto& r, auto&, auto&) { episode(r).actor_ids = {"someone", "user"}; }, kRequest,
       ""},
      {"aff 1 tone", [](auto& r, auto&, auto&) { affective(r).tone = ""; }, kRequest,
       "affective tone cannot be empty when provided"},
      {"aff 2 sentiment", [](auto& r, auto&, auto&) { affective(r).sentiment = "\xe2\x80\xa8"; }, kRequest,
       "affective sentiment cannot be empty when provided"},
      {"aff 3 urgency", [](auto& r, auto&, auto&) { affective(r).urgency = -0.1f; }, kRequest,
       "affective urgency must be within 0.0..=1.0"},
      {"aff 4 confidence NaN", [](auto& r, auto&, auto&) { affective(r).confidence = std::nanf(""); }, kRequest,
       "affective confidence must be within 0.0..=1.0"},
      {"aff 5 tension", [](auto& r, auto&, auto&) { affective(r).tension = 2.0f; }, kRequest,
       "affective tension must be within 0.0..=1.0"},
      {"aff 6 derived certainty",
       [](auto& r, auto&, auto&) {
         affective(r).confidence = 1.0f;
         affective(r).provenance = AffectiveProvenance::kDerived;
       },
       kRequest, "derived affective confidence must remain below certainty"},
      {"aff 6 authored certainty passes",
       [](auto& r, auto&, auto&) {
         affective(r).confidence = 1.0f;
         affective(r).provenance = AffectiveProvenance::kAuthored;
       },
       kRequest, ""},
      {"7 importance 1.0 passes", [](auto& r, auto&, auto&) { r.importance_score = 1.0f; }, kRequest, ""},
      {"7 importance above 1", [](auto& r, auto&, auto&) { r.importance_score = 1.0000001f; }, kRequest,
       "memory record importance_score must be within 0.0..=1.0"},
      {"7 importance NaN", [](auto& r, auto&, auto&) { r.importance_score = std::nanf(""); }, kRequest,
       "memory record importance_score must be within 0.0..=1.0"},
      {"conf 1 drift", [](auto& r, auto&, auto&) { conflict(r).drift_score = 1.5f; }, kRequest,
       "conflict drift_score must be within 0.0..=1.0"},
      {"conf 2 empty id before self", [](auto& r, auto&, auto&) { conflict(r).conflicting_record_ids = {r.id, ""}; },
       kRequest, "conflicting_record_ids cannot contain empty ids"},
      {"conf 3 self", [](auto& r, auto&, auto&) { conflict(r).conflicting_record_ids = {"x", r.id}; }, kRequest,
       "conflicting_record_ids cannot reference the current record"},
      {"conf 4 resolved_by", [](auto& r, auto&, auto&) { conflict(r).resolved_by = " "; }, kRequest,
       "conflict resolved_by cannot be empty when provided"},
      {"conf 5 note", [](auto& r, auto&, auto&) { conflict(r).note = ""; }, kRequest,
       "conflict note cannot be empty when provided"},
      {"conf 6 dismissed without resolution", [](auto& r, auto&, auto&) { conflict(r).state = ConflictState::kDismissed; },
       kRequest, "resolved or dismissed conflicts require a resolution kind"},
      {"conf 6 resolved with resolution",
       [](auto& r, auto&, auto&) {
         conflict(r).state = ConflictState::kResolved;
         conflict(r).resolution = ConflictResolution::kMerged;
       },
       kRequest, ""},
      {"9 key required", [](auto&, auto& key, auto&) { key.reset(); }, kRequest,
       "idempotency_key is required by the current ingestion policy"},
      {"9 key not required by the app", [](auto&, auto& key, auto& cfg) {
         key.reset();
         cfg = MemoryEngineConfig::application();
       },
       kRequest, ""},
      {"10 label required",
       [](auto&, auto&, auto& cfg) { cfg.require_source_label = true; }, kRequest,
       "at least one source label is required by the current ingestion policy"},
      {"10 label present", [](auto& r, auto&, auto& cfg) {
         cfg.require_source_label = true;
         r.scope.labels = {"mic"};
       },
       kRequest, ""},
      {"rule 2 reported before rule 7",
       [](auto& r, auto&, auto&) {
         r.scope.tenant_id = "";
         r.importance_score = 5.0f;
       },
       kRequest, "memory record tenant_id is required"},
      {"episode rules before importance",
       [](auto& r, auto&, auto&) {
         r.importance_score = 5.0f;
         episode(r).boundary_label = "";
       },
       kRequest, "episode boundary_label cannot be empty when provided"},
      {"importance before conflict",
       [](auto& r, auto&, auto&) {
         r.importance_score = -1.0f;
         conflict(r).note = "";
       },
       kRequest, "memory record importance_score must be within 0.0..=1.0"},
      {"conflict before key policy",
       [](auto& r, auto& key, auto&) {
         key.reset();
         conflict(r).drift_score = -1.0f;
       },
       kRequest, "conflict drift_score must be within 0.0..=1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecord record = base_record();
    std::optional<std::string> key = "k";
    MemoryEngineConfig config;
    c.mutate(record, key, config);
    auto result = validate_upsert(record, key, config);
    if (c.message.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().display();
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, c.kind);
      EXPECT_EQ(result.error().detail, c.message);
    }
  }
}

}  // namespace
}  // namespace talvex::memory
