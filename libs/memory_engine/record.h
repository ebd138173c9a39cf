#pragma once
// The memory record model: a record with its scope and annotations, the
// stored form that pairs it with its idempotency key, and the exact JSON text
// the store keeps.
//
// Enumerators carry a k prefix so that platform macros such as X11's `None`
// can never collide with them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "memory_engine/config.h"

namespace talvex::memory {

enum class MemoryRecordKind : std::uint8_t { kEpisodic, kSummary, kFact, kPreference, kTask, kArtifact, kHypothesis };
enum class MemoryTrustLevel : std::uint8_t { kUntrusted, kObserved, kDerived, kVerified, kPinned };
enum class MemoryQualityState : std::uint8_t { kDraft, kActive, kVerified, kArchived, kSuppressed, kDeleted };
enum class MemoryHistoricalState : std::uint8_t { kCurrent, kHistorical, kSuperseded };
enum class EpisodeContinuityState : std::uint8_t { kOpen, kResolved, kSuperseded, kAbandoned };
enum class AffectiveProvenance : std::uint8_t { kAuthored, kImported, kDerived };
enum class LineageRelation : std::uint8_t { kDerivedFrom, kConsolidatedFrom, kSupersedes, kSupersededBy, kConflictsWith };
enum class ConflictState : std::uint8_t { kNone, kPotentialConflict, kUnderReview, kResolved, kDismissed };
enum class ConflictResolution : std::uint8_t { kNone, kAccepted, kRejected, kSuperseded, kMerged };

// The JSON name of each variant ("Episodic", "None", ...).
std::string_view name_of(MemoryRecordKind v);
std::string_view name_of(MemoryTrustLevel v);
std::string_view name_of(MemoryQualityState v);
std::string_view name_of(MemoryHistoricalState v);
std::string_view name_of(EpisodeContinuityState v);
std::string_view name_of(AffectiveProvenance v);
std::string_view name_of(LineageRelation v);
std::string_view name_of(ConflictState v);
std::string_view name_of(ConflictResolution v);

struct MemoryScope {
  std::string tenant_id;
  std::string namespace_;  // "namespace" in JSON
  std::string actor_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> session_id;
  std::string source;
  std::vector<std::string> labels;
  MemoryTrustLevel trust_level = MemoryTrustLevel::kUntrusted;

  bool operator==(const MemoryScope&) const = default;
};

struct ArtifactPointer {
  std::string uri;
  std::optional<std::string> media_type;
  std::optional<std::string> checksum;

  bool operator==(const ArtifactPointer&) const = default;
};

struct EpisodeSalience {
  std::uint32_t reuse_count = 0;
  float novelty_score = 0.0f;
  float goal_relevance = 0.0f;
  float unresolved_weight = 0.0f;

  bool operator==(const EpisodeSalience&) const = default;
};

struct AffectiveAnnotation {
  std::optional<std::string> tone;
  std::optional<std::string> sentiment;
  float urgency = 0.0f;
  float confidence = 0.0f;
  float tension = 0.0f;
  AffectiveProvenance provenance = AffectiveProvenance::kAuthored;

  bool operator==(const AffectiveAnnotation&) const = default;
};

struct EpisodeContext {
  std::uint32_t schema_version = kEpisodeSchemaVersion;
  std::string episode_id;
  std::optional<std::string> summary;
  EpisodeContinuityState continuity_state = EpisodeContinuityState::kOpen;
  std::vector<std::string> actor_ids;
  std::optional<std::string> goal;
  std::optional<std::string> outcome;
  std::optional<std::uint64_t> started_at_unix_ms;
  std::optional<std::uint64_t> ended_at_unix_ms;
  std::optional<std::uint64_t> last_active_unix_ms;
  std::optional<std::string> recurrence_key;
  std::optional<std::uint64_t> recurrence_interval_ms;
  std::optional<std::string> boundary_label;
  std::optional<std::string> previous_record_id;
  std::optional<std::string> next_record_id;
  std::vector<std::string> causal_record_ids;
  std::vector<std::string> related_record_ids;
  std::vector<std::string> linked_artifact_uris;
  EpisodeSalience salience;
  std::optional<AffectiveAnnotation> affective;

  bool operator==(const EpisodeContext&) const = default;
};

struct LineageLink {
  std::string record_id;
  LineageRelation relation = LineageRelation::kDerivedFrom;
  float confidence = 0.0f;

  bool operator==(const LineageLink&) const = default;
};

struct ConflictAnnotation {
  ConflictState state = ConflictState::kNone;
  std::vector<std::string> conflicting_record_ids;
  float drift_score = 0.0f;
  ConflictResolution resolution = ConflictResolution::kNone;
  std::optional<std::string> resolved_by;
  std::optional<std::uint64_t> resolved_at_unix_ms;
  std::optional<std::string> note;

  bool operator==(const ConflictAnnotation&) const = default;
};

// Keys compare byte-wise, so iteration is the ascending byte order the JSON
// form needs.
using MetadataMap = std::map<std::string, std::string>;

struct MemoryRecord {
  std::string id;
  MemoryScope scope;
  MemoryRecordKind kind = MemoryRecordKind::kEpisodic;
  std::string content;
  std::optional<std::string> summary;
  std::optional<std::string> source_id;
  MetadataMap metadata;
  MemoryQualityState quality_state = MemoryQualityState::kActive;
  std::uint64_t created_at_unix_ms = 0;
  std::uint64_t updated_at_unix_ms = 0;
  std::optional<std::uint64_t> expires_at_unix_ms;
  float importance_score = 0.0f;
  std::optional<ArtifactPointer> artifact;
  std::optional<EpisodeContext> episode;
  MemoryHistoricalState historical_state = MemoryHistoricalState::kCurrent;
  std::vector<LineageLink> lineage;
  std::optional<ConflictAnnotation> conflict;

  // Field-wise; floats compare by value, so a NaN member never equals itself.
  bool operator==(const MemoryRecord&) const = default;
};

struct StoredRecord {
  MemoryRecord record;
  std::optional<std::string> idempotency_key;

  bool operator==(const StoredRecord&) const = default;
};

// Adds or replaces one metadata entry.
void metadata_map_insert(MetadataMap& metadata, std::string key, std::string value);

// A 32-bit float as the stored form writes it: shortest round-trip digits,
// plain from 1e-6 up to below 1e13, else an exponent with its sign (1e-7,
// 1.5e+13). Precondition: finite.
std::string format_score(float value);

// The compact JSON text of a stored record. Fails with the backend error
// "failed to encode record: ..." when a float member is not finite or a text
// is not UTF-8, since either would store a value that can never be read back.
Result<std::string, MemoryStoreError> encode_stored_record(const StoredRecord& stored);

// Reads a stored value by the strict reading rules; any fault is the backend
// error "failed to decode stored record: " and the reader's description.
Result<StoredRecord, MemoryStoreError> decode_stored_record(std::string_view bytes);

// What the mirror keeps of an archived record: no default recall returns
// one, so its texts stay in the store until something asks for them.
struct ArchivedOutline {
  std::string id;
  MemoryScope scope;
  MemoryRecordKind kind = MemoryRecordKind::kEpisodic;
  MemoryHistoricalState historical_state = MemoryHistoricalState::kCurrent;
  float importance_score = 0.0f;
  std::uint64_t created_at_unix_ms = 0;
  std::uint64_t updated_at_unix_ms = 0;
  std::optional<std::uint64_t> expires_at_unix_ms;
  std::uint64_t timeline = 0;  // timeline_time of the record
  std::optional<std::string> idempotency_key;

  bool operator==(const ArchivedOutline&) const = default;
};

ArchivedOutline archived_outline(const StoredRecord& stored);

// The outline of an archived record read straight from its stored value, in
// one pass that keeps none of its texts. It takes only the layout
// encode_stored_record writes, and only of an archived record: anything
// else is nullopt, for decode_stored_record to read (and to word any fault
// of). What it takes, decode_stored_record reads to the same outline.
std::optional<ArchivedOutline> read_archived_outline(std::string_view bytes);

}  // namespace talvex::memory
