#include "memory_engine/validate.h"

#include <algorithm>

#include "common/unicode.h"

namespace talvex::memory {
namespace {

using Check = Result<void, MemoryStoreError>;

bool blank(std::string_view text) { return unicode::is_blank(text); }
bool present_and_blank(const std::optional<std::string>& text) { return text && blank(*text); }
// Written so that NaN fails too.
bool in_unit_range(float x) { return x >= 0.0f && x <= 1.0f; }
bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

Err<MemoryStoreError> refuse(std::string message) {
  return fail_with(MemoryStoreError::invalid_request(std::move(message)));
}

Check validate_affective(const AffectiveAnnotation& a) {
  if (present_and_blank(a.tone)) return refuse("affective tone cannot be empty when provided");
  if (present_and_blank(a.sentiment)) return refuse("affective sentiment cannot be empty when provided");
  if (!in_unit_range(a.urgency)) return refuse("affective urgency must be within 0.0..=1.0");
  if (!in_unit_range(a.confidence)) return refuse("affective confidence must be within 0.0..=1.0");
  if (!in_unit_range(a.tension)) return refuse("affective tension must be within 0.0..=1.0");
  if (a.confidence == 1.0f && a.provenance == AffectiveProvenance::kDerived) {
    return refuse("derived affective confidence must remain below certainty");
  }
  return {};
}

Check validate_episode(const EpisodeContext& e, const MemoryRecord& record) {
  if (e.schema_version != kEpisodeSchemaVersion) {
    return fail_with(store_errors::unsupported_schema_version(e.schema_version));
  }
  if (blank(e.episode_id)) return refuse("episode_id is required when episode context is present");
  if (e.previous_record_id && *e.previous_record_id == record.id) {
    return refuse("episode previous_record_id cannot reference the current record");
  }
  if (e.next_record_id && *e.next_record_id == record.id) {
    return refuse("episode next_record_id cannot reference the current record");
  }
  if (contains(e.causal_record_ids, record.id)) {
    return refuse("episode causal_record_ids cannot reference the current record");
  }
  if (contains(e.related_record_ids, record.id)) {
    return refuse("episode related_record_ids cannot reference the current record");
  }
  if (e.started_at_unix_ms && e.ended_at_unix_ms && *e.ended_at_unix_ms < *e.started_at_unix_ms) {
    return refuse("episode ended_at_unix_ms cannot be earlier than started_at_unix_ms");
  }
  if (e.started_at_unix_ms && e.last_active_unix_ms && *e.last_active_unix_ms < *e.started_at_unix_ms) {
    return refuse("episode last_active_unix_ms cannot be earlier than started_at_unix_ms");
  }
  if (e.ended_at_unix_ms && e.last_active_unix_ms && *e.last_active_unix_ms > *e.ended_at_unix_ms) {
    return refuse("episode last_active_unix_ms cannot be later than ended_at_unix_ms");
  }
  if (present_and_blank(e.recurrence_key)) return refuse("episode recurrence_key cannot be empty when provided");
  if (present_and_blank(e.boundary_label)) return refuse("episode boundary_label cannot be empty when provided");
  if (e.recurrence_interval_ms && *e.recurrence_interval_ms == 0) {
    return refuse("episode recurrence_interval_ms must be greater than zero");
  }
  if (e.recurrence_interval_ms && !e.recurrence_key) {
    return refuse("episode recurrence_key is required when recurrence_interval_ms is present");
  }
  if (!e.actor_ids.empty() && !contains(e.actor_ids, record.scope.actor_id)) {
    return refuse("episode actor_ids must include the owning record actor when provided");
  }
  if (e.affective) return validate_affective(*e.affective);
  return {};
}

Check validate_conflict(const ConflictAnnotation& c, const std::string& id) {
  if (!in_unit_range(c.drift_score)) return refuse("conflict drift_score must be within 0.0..=1.0");
  // Every entry is checked for blankness before any is checked for self-reference.
  for (const auto& other : c.conflicting_record_ids) {
    if (blank(other)) return refuse("conflicting_record_ids cannot contain empty ids");
  }
  if (contains(c.conflicting_record_ids, id)) return refuse("conflicting_record_ids cannot reference the current record");
  if (present_and_blank(c.resolved_by)) return refuse("conflict resolved_by cannot be empty when provided");
  if (present_and_blank(c.note)) return refuse("conflict note cannot be empty when provided");
  if ((c.state == ConflictState::kResolved || c.state == ConflictState::kDismissed) &&
      c.resolution == ConflictResolution::kNone) {
    return refuse("resolved or dismissed conflicts require a resolution kind");
  }
  return {};
}

}  // namespace

Result<void, MemoryStoreError> validate_upsert(const MemoryRecord& record,
                                               const std::optional<std::string>& idempotency_key,
                                               const MemoryEngineConfig& config) {
  if (blank(record.id)) return refuse("memory record id is required");
  if (blank(record.scope.tenant_id)) return refuse("memory record tenant_id is required");
  if (blank(record.scope.namespace_)) return refuse("memory record namespace is required");
  if (blank(record.scope.actor_id)) return refuse("memory record actor_id is required");
  if (blank(record.content) && !record.artifact) return refuse("memory record content or artifact is required");
  if (record.episode) {
    auto st = validate_episode(*record.episode, record);
    if (!st.ok()) return st;
  }
  if (!in_unit_range(record.importance_score)) {
    return refuse("memory record importance_score must be within 0.0..=1.0");
  }
  if (record.conflict) {
    auto st = validate_conflict(*record.conflict, record.id);
    if (!st.ok()) return st;
  }
  if (!idempotency_key && config.require_idempotency_key) {
    return refuse("idempotency_key is required by the current ingestion policy");
  }
  if (config.require_source_label && record.scope.labels.empty()) {
    return refuse("at least one source label is required by the current ingestion policy");
  }
  return {};
}

}  // namespace talvex::memory
