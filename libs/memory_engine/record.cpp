#include "memory_engine/record.h"

#include <array>
#include <cmath>
#include <span>

#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/unicode.h"

namespace talvex::memory {
namespace {

template <typename E>
struct EnumNames;

template <>
struct EnumNames<MemoryRecordKind> {
  static constexpr std::array<std::string_view, 7> names = {"Episodic", "Summary",    "Fact",      "Preference",
                                                            "Task",     "Artifact",   "Hypothesis"};
};
template <>
struct EnumNames<MemoryTrustLevel> {
  static constexpr std::array<std::string_view, 5> names = {"Untrusted", "Observed", "Derived", "Verified", "Pinned"};
};
template <>
struct EnumNames<MemoryQualityState> {
  static constexpr std::array<std::string_view, 6> names = {"Draft",    "Active",     "Verified",
                                                            "Archived", "Suppressed", "Deleted"};
};
template <>
struct EnumNames<MemoryHistoricalState> {
  static constexpr std::array<std::string_view, 3> names = {"Current", "Historical", "Superseded"};
};
template <>
struct EnumNames<EpisodeContinuityState> {
  static constexpr std::array<std::string_view, 4> names = {"Open", "Resolved", "Superseded", "Abandoned"};
};
template <>
struct EnumNames<AffectiveProvenance> {
  static constexpr std::array<std::string_view, 3> names = {"Authored", "Imported", "Derived"};
};
template <>
struct EnumNames<LineageRelation> {
  static constexpr std::array<std::string_view, 5> names = {"DerivedFrom", "ConsolidatedFrom", "Supersedes",
                                                            "SupersededBy", "ConflictsWith"};
};
template <>
struct EnumNames<ConflictState> {
  static constexpr std::array<std::string_view, 5> names = {"None", "PotentialConflict", "UnderReview", "Resolved",
                                                            "Dismissed"};
};
template <>
struct EnumNames<ConflictResolution> {
  static constexpr std::array<std::string_view, 5> names = {"None", "Accepted", "Rejected", "Superseded", "Merged"};
};

template <typename E>
std::string_view enum_name(E v) {
  const auto& names = EnumNames<E>::names;
  const auto index = static_cast<std::size_t>(v);
  return index < names.size() ? names[index] : std::string_view("?");
}

// ---------------------------------------------------------------- writing

class Encoder {
 public:
  void key(std::string_view name) { w_.key(name); }

  void text(std::string_view field, std::string_view s) {
    if (!unicode::is_valid_utf8(s)) fail("text of `" + std::string(field) + "` is not valid UTF-8");
    w_.string(s);
  }
  void member_text(std::string_view field, std::string_view s) {
    w_.key(field);
    text(field, s);
  }
  void member_opt_text(std::string_view field, const std::optional<std::string>& s) {
    w_.key(field);
    if (s) {
      text(field, *s);
    } else {
      w_.null();
    }
  }
  void metadata_entry(std::string_view k, std::string_view v) {
    if (!unicode::is_valid_utf8(k)) fail("a key of `metadata` is not valid UTF-8");
    w_.key(k);
    text("metadata", v);
  }
  void member_texts(std::string_view field, const std::vector<std::string>& list) {
    w_.key(field).begin_array();
    for (const auto& s : list) text(field, s);
    w_.end_array();
  }
  void member_u64(std::string_view field, std::uint64_t n) { w_.key(field).u64(n); }
  void member_opt_u64(std::string_view field, const std::optional<std::uint64_t>& n) {
    w_.key(field);
    if (n) {
      w_.u64(*n);
    } else {
      w_.null();
    }
  }
  void member_f32(std::string_view field, float x) {
    w_.key(field);
    if (!std::isfinite(x)) {
      fail("`" + std::string(field) + "` is not a finite number (" + (std::isnan(x) ? "NaN" : "infinity") + ")");
      w_.null();
      return;
    }
    w_.raw(format_score(x));
  }
  template <typename E>
  void member_enum(std::string_view field, E v) {
    w_.key(field).string(enum_name(v));
  }
  void begin_object() { w_.begin_object(); }
  void end_object() { w_.end_object(); }
  void begin_array() { w_.begin_array(); }
  void end_array() { w_.end_array(); }
  void null() { w_.null(); }

  const std::optional<std::string>& error() const { return error_; }
  std::string take() { return w_.take(); }

 private:
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  json::Writer w_;
  std::optional<std::string> error_;
};

void write_scope(Encoder& e, const MemoryScope& s) {
  e.begin_object();
  e.member_text("tenant_id", s.tenant_id);
  e.member_text("namespace", s.namespace_);
  e.member_text("actor_id", s.actor_id);
  e.member_opt_text("conversation_id", s.conversation_id);
  e.member_opt_text("session_id", s.session_id);
  e.member_text("source", s.source);
  e.member_texts("labels", s.labels);
  e.member_enum("trust_level", s.trust_level);
  e.end_object();
}

void write_artifact(Encoder& e, const ArtifactPointer& a) {
  e.begin_object();
  e.member_text("uri", a.uri);
  e.member_opt_text("media_type", a.media_type);
  e.member_opt_text("checksum", a.checksum);
  e.end_object();
}

void write_affective(Encoder& e, const AffectiveAnnotation& a) {
  e.begin_object();
  e.member_opt_text("tone", a.tone);
  e.member_opt_text("sentiment", a.sentiment);
  e.member_f32("urgency", a.urgency);
  e.member_f32("confidence", a.confidence);
  e.member_f32("tension", a.tension);
  e.member_enum("provenance", a.provenance);
  e.end_object();
}

void write_episode(Encoder& e, const EpisodeContext& ep) {
  e.begin_object();
  e.member_u64("schema_version", ep.schema_version);
  e.member_text("episode_id", ep.episode_id);
  e.member_opt_text("summary", ep.summary);
  e.member_enum("continuity_state", ep.continuity_state);
  e.member_texts("actor_ids", ep.actor_ids);
  e.member_opt_text("goal", ep.goal);
  e.member_opt_text("outcome", ep.outcome);
  e.member_opt_u64("started_at_unix_ms", ep.started_at_unix_ms);
  e.member_opt_u64("ended_at_unix_ms", ep.ended_at_unix_ms);
  e.member_opt_u64("last_active_unix_ms", ep.last_active_unix_ms);
  e.member_opt_text("recurrence_key", ep.recurrence_key);
  e.member_opt_u64("recurrence_interval_ms", ep.recurrence_interval_ms);
  e.member_opt_text("boundary_label", ep.boundary_label);
  e.member_opt_text("previous_record_id", ep.previous_record_id);
  e.member_opt_text("next_record_id", ep.next_record_id);
  e.member_texts("causal_record_ids", ep.causal_record_ids);
  e.member_texts("related_record_ids", ep.related_record_ids);
  e.member_texts("linked_artifact_uris", ep.linked_artifact_uris);
  e.key("salience");
  e.begin_object();
  e.member_u64("reuse_count", ep.salience.reuse_count);
  e.member_f32("novelty_score", ep.salience.novelty_score);
  e.member_f32("goal_relevance", ep.salience.goal_relevance);
  e.member_f32("unresolved_weight", ep.salience.unresolved_weight);
  e.end_object();
  e.key("affective");
  if (ep.affective) {
    write_affective(e, *ep.affective);
  } else {
    e.null();
  }
  e.end_object();
}

void write_conflict(Encoder& e, const ConflictAnnotation& c) {
  e.begin_object();
  e.member_enum("state", c.state);
  e.member_texts("conflicting_record_ids", c.conflicting_record_ids);
  e.member_f32("drift_score", c.drift_score);
  e.member_enum("resolution", c.resolution);
  e.member_opt_text("resolved_by", c.resolved_by);
  e.member_opt_u64("resolved_at_unix_ms", c.resolved_at_unix_ms);
  e.member_opt_text("note", c.note);
  e.end_object();
}

void write_record(Encoder& e, const MemoryRecord& r) {
  e.begin_object();
  e.member_text("id", r.id);
  e.key("scope");
  write_scope(e, r.scope);
  e.member_enum("kind", r.kind);
  e.member_text("content", r.content);
  e.member_opt_text("summary", r.summary);
  e.member_opt_text("source_id", r.source_id);
  e.key("metadata");
  e.begin_object();
  for (const auto& [k, v] : r.metadata) e.metadata_entry(k, v);
  e.end_object();
  e.member_enum("quality_state", r.quality_state);
  e.member_u64("created_at_unix_ms", r.created_at_unix_ms);
  e.member_u64("updated_at_unix_ms", r.updated_at_unix_ms);
  e.member_opt_u64("expires_at_unix_ms", r.expires_at_unix_ms);
  e.member_f32("importance_score", r.importance_score);
  e.key("artifact");
  if (r.artifact) {
    write_artifact(e, *r.artifact);
  } else {
    e.null();
  }
  e.key("episode");
  if (r.episode) {
    write_episode(e, *r.episode);
  } else {
    e.null();
  }
  e.member_enum("historical_state", r.historical_state);
  e.key("lineage");
  e.begin_array();
  for (const auto& link : r.lineage) {
    e.begin_object();
    e.member_text("record_id", link.record_id);
    e.member_enum("relation", link.relation);
    e.member_f32("confidence", link.confidence);
    e.end_object();
  }
  e.end_array();
  e.key("conflict");
  if (r.conflict) {
    write_conflict(e, *r.conflict);
  } else {
    e.null();
  }
  e.end_object();
}

// ---------------------------------------------------------------- reading

using json::ReadResult;
using json::Value;
using ReadStatus = Result<void, json::Error>;

// How a member behaves when it is not given: refused, absent, or defaulted.
enum class Presence { kRequired, kOptional, kDefaulted };

struct Field {
  std::string_view name;
  Presence presence;
};

template <std::size_t N>
struct Shape {
  std::string_view name;  // "struct MemoryRecord with 17 elements" is built from it
  std::array<Field, N> fields;
  std::array<std::string_view, N> names{};

  constexpr Shape(std::string_view type_name, std::array<Field, N> f) : name(type_name), fields(f) {
    for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
  }
};

// Runs read_record, then applies the missing-member rules: in object form a
// refused member is reported missing; in positional form every member that
// has no default must be there.
template <std::size_t N>
ReadStatus read_shape(const Value& v, const Shape<N>& shape, const json::FieldReader& on_field) {
  const std::string struct_name = "struct " + std::string(shape.name);
  const json::RecordShape record_shape{struct_name, shape.names, true};
  TALVEX_TRY_ASSIGN(auto seen, json::read_record(v, record_shape, on_field));
  for (std::size_t i = 0; i < N; ++i) {
    if (seen[i]) continue;
    const Presence p = shape.fields[i].presence;
    if (v.is_array()) {
      if (p != Presence::kDefaulted) {
        return fail_with(json::invalid_length(v.items.size(),
                                              struct_name + " with " + std::to_string(N) + " elements", v.end));
      }
    } else if (p == Presence::kRequired) {
      return fail_with(json::missing_field(shape.fields[i].name, v.end));
    }
  }
  return {};
}

template <typename E>
ReadResult<E> read_enum(const Value& v) {
  const auto& names = EnumNames<E>::names;
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.text;
  } else if (v.is_object()) {
    // The one-member object form: {"Variant": null}.
    if (v.members.size() != 1) return fail_with(json::invalid_length(v.members.size(), "map with a single key", v.end));
    name = &v.members.front().first;
    const Value& unit = v.members.front().second;
    if (!unit.is_null()) return fail_with(json::invalid_type(unit, "unit variant"));
  } else {
    return fail_with(json::invalid_type(v, "variant identifier"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return static_cast<E>(i);
  }
  return fail_with(json::unknown_variant(*name, names, v.end));
}

template <typename T, typename F>
ReadStatus read_optional(const Value& v, std::optional<T>& out, F read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  TALVEX_TRY_ASSIGN(out, read(v));
  return {};
}

template <typename T, typename F>
ReadStatus read_into(const Value& v, T& out, F read) {
  TALVEX_TRY_ASSIGN(out, read(v));
  return {};
}

ReadStatus read_text(const Value& v, std::string& out) { return read_into(v, out, json::read_string); }
ReadStatus read_opt_text(const Value& v, std::optional<std::string>& out) {
  return read_optional(v, out, json::read_string);
}
ReadStatus read_opt_u64(const Value& v, std::optional<std::uint64_t>& out) {
  return read_optional(v, out, json::read_u64);
}
// Rounding to 32 bits may overflow to infinity, which no record can be
// written with; such a lexeme is out of range, as it is for a double.
ReadStatus read_f32(const Value& v, float& out) {
  TALVEX_TRY_ASSIGN(auto r, json::read_f32(v));
  if (!std::isfinite(r)) return fail_with(json::custom("number out of range", v.end));
  out = r;
  return {};
}

ReadStatus read_texts(const Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return fail_with(json::invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    TALVEX_TRY_ASSIGN(auto s, json::read_string(item));
    out.push_back(std::move(s));
  }
  return {};
}

template <typename E>
ReadStatus read_enum_into(const Value& v, E& out) {
  return read_into(v, out, read_enum<E>);
}

ReadStatus read_metadata(const Value& v, MetadataMap& out) {
  if (!v.is_object()) return fail_with(json::invalid_type(v, "a map"));
  out.clear();
  for (const auto& [key, value] : v.members) {
    TALVEX_TRY_ASSIGN(auto s, json::read_string(value));
    metadata_map_insert(out, key, std::move(s));  // a repeated key: the later wins
  }
  return {};
}

constexpr Shape<8> kScopeShape{"MemoryScope",
                               {{{"tenant_id", Presence::kRequired},
                                 {"namespace", Presence::kRequired},
                                 {"actor_id", Presence::kRequired},
                                 {"conversation_id", Presence::kOptional},
                                 {"session_id", Presence::kOptional},
                                 {"source", Presence::kRequired},
                                 {"labels", Presence::kRequired},
                                 {"trust_level", Presence::kRequired}}}};

ReadResult<MemoryScope> read_scope(const Value& v) {
  MemoryScope s;
  auto st = read_shape(v, kScopeShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    switch (i) {
      case 0: return read_text(m, s.tenant_id);
      case 1: return read_text(m, s.namespace_);
      case 2: return read_text(m, s.actor_id);
      case 3: return read_opt_text(m, s.conversation_id);
      case 4: return read_opt_text(m, s.session_id);
      case 5: return read_text(m, s.source);
      case 6: return read_texts(m, s.labels);
      default: return read_enum_into(m, s.trust_level);
    }
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return s;
}

constexpr Shape<3> kArtifactShape{"ArtifactPointer",
                                  {{{"uri", Presence::kRequired},
                                    {"media_type", Presence::kOptional},
                                    {"checksum", Presence::kOptional}}}};

ReadResult<ArtifactPointer> read_artifact(const Value& v) {
  ArtifactPointer a;
  auto st = read_shape(v, kArtifactShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    switch (i) {
      case 0: return read_text(m, a.uri);
      case 1: return read_opt_text(m, a.media_type);
      default: return read_opt_text(m, a.checksum);
    }
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return a;
}

constexpr Shape<4> kSalienceShape{"EpisodeSalience",
                                  {{{"reuse_count", Presence::kRequired},
                                    {"novelty_score", Presence::kRequired},
                                    {"goal_relevance", Presence::kRequired},
                                    {"unresolved_weight", Presence::kRequired}}}};

ReadResult<EpisodeSalience> read_salience(const Value& v) {
  EpisodeSalience s;
  auto st = read_shape(v, kSalienceShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    switch (i) {
      case 0: return read_into(m, s.reuse_count, json::read_u32);
      case 1: return read_f32(m, s.novelty_score);
      case 2: return read_f32(m, s.goal_relevance);
      default: return read_f32(m, s.unresolved_weight);
    }
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return s;
}

constexpr Shape<6> kAffectiveShape{"AffectiveAnnotation",
                                   {{{"tone", Presence::kOptional},
                                     {"sentiment", Presence::kOptional},
                                     {"urgency", Presence::kRequired},
                                     {"confidence", Presence::kRequired},
                                     {"tension", Presence::kRequired},
                                     {"provenance", Presence::kRequired}}}};

ReadResult<AffectiveAnnotation> read_affective(const Value& v) {
  AffectiveAnnotation a;
  auto st = read_shape(v, kAffectiveShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    switch (i) {
      case 0: return read_opt_text(m, a.tone);
      case 1: return read_opt_text(m, a.sentiment);
      case 2: return read_f32(m, a.urgency);
      case 3: return read_f32(m, a.confidence);
      case 4: return read_f32(m, a.tension);
      default: return read_enum_into(m, a.provenance);
    }
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return a;
}

constexpr Shape<20> kEpisodeShape{"EpisodeContext",
                                  {{{"schema_version", Presence::kDefaulted},
                                    {"episode_id", Presence::kRequired},
                                    {"summary", Presence::kOptional},
                                    {"continuity_state", Presence::kRequired},
                                    {"actor_ids", Presence::kRequired},
                                    {"goal", Presence::kOptional},
                                    {"outcome", Presence::kOptional},
                                    {"started_at_unix_ms", Presence::kOptional},
                                    {"ended_at_unix_ms", Presence::kOptional},
                                    {"last_active_unix_ms", Presence::kOptional},
                                    {"recurrence_key", Presence::kOptional},
                                    {"recurrence_interval_ms", Presence::kOptional},
                                    {"boundary_label", Presence::kOptional},
                                    {"previous_record_id", Presence::kOptional},
                                    {"next_record_id", Presence::kOptional},
                                    {"causal_record_ids", Presence::kRequired},
                                    {"related_record_ids", Presence::kRequired},
                                    {"linked_artifact_uris", Presence::kRequired},
                                    {"salience", Presence::kRequired},
                                    {"affective", Presence::kOptional}}}};

ReadResult<EpisodeContext> read_episode(const Value& v) {
  EpisodeContext e;
  auto st = read_shape(v, kEpisodeShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    switch (i) {
      case 0: return read_into(m, e.schema_version, json::read_u32);
      case 1: return read_text(m, e.episode_id);
      case 2: return read_opt_text(m, e.summary);
      case 3: return read_enum_into(m, e.continuity_state);
      case 4: return read_texts(m, e.actor_ids);
      case 5: return read_opt_text(m, e.goal);
      case 6: return read_opt_text(m, e.outcome);
      case 7: return read_opt_u64(m, e.started_at_unix_ms);
      case 8: return read_opt_u64(m, e.ended_at_unix_ms);
      case 9: return read_opt_u64(m, e.last_active_unix_ms);
      case 10: return read_opt_text(m, e.recurrence_key);
      case 11: return read_opt_u64(m, e.recurrence_interval_ms);
      case 12: return read_opt_text(m, e.boundary_label);
      case 13: return read_opt_text(m, e.previous_record_id);
      case 14: return read_opt_text(m, e.next_record_id);
      case 15: return read_texts(m, e.causal_record_ids);
      case 16: return read_texts(m, e.related_record_ids);
      case 17: return read_texts(m, e.linked_artifact_uris);
      case 18: return read_into(m, e.salience, read_salience);
      default: return read_optional(m, e.affective, read_affective);
    }
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return e;
}

constexpr Shape<3> kLinkShape{"LineageLink",
                              {{{"record_id", Presence::kRequired},
                                {"relation", Presence::kRequired},
                                {"confidence", Presence::kRequired}}}};

ReadResult<LineageLink> read_link(const Value& v) {
  LineageLink l;
  auto st = read_shape(v, kLinkShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    switch (i) {
      case 0: return read_text(m, l.record_id);
      case 1: return read_enum_into(m, l.relation);
      default: return read_f32(m, l.confidence);
    }
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return l;
}

ReadStatus read_lineage(const Value& v, std::vector<LineageLink>& out) {
  if (!v.is_array()) return fail_with(json::invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    TALVEX_TRY_ASSIGN(auto link, read_link(item));
    out.push_back(std::move(link));
  }
  return {};
}

constexpr Shape<7> kConflictShape{"ConflictAnnotation",
                                  {{{"state", Presence::kRequired},
                                    {"conflicting_record_ids", Presence::kRequired},
                                    {"drift_score", Presence::kRequired},
                                    {"resolution", Presence::kRequired},
                                    {"resolved_by", Presence::kOptional},
                                    {"resolved_at_unix_ms", Presence::kOptional},
                                    {"note", Presence::kOptional}}}};

ReadResult<ConflictAnnotation> read_conflict(const Value& v) {
  ConflictAnnotation c;
  auto st = read_shape(v, kConflictShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    switch (i) {
      case 0: return read_enum_into(m, c.state);
      case 1: return read_texts(m, c.conflicting_record_ids);
      case 2: return read_f32(m, c.drift_score);
      case 3: return read_enum_into(m, c.resolution);
      case 4: return read_opt_text(m, c.resolved_by);
      case 5: return read_opt_u64(m, c.resolved_at_unix_ms);
      default: return read_opt_text(m, c.note);
    }
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return c;
}

constexpr Shape<17> kRecordShape{"MemoryRecord",
                                 {{{"id", Presence::kRequired},
                                   {"scope", Presence::kRequired},
                                   {"kind", Presence::kRequired},
                                   {"content", Presence::kRequired},
                                   {"summary", Presence::kOptional},
                                   {"source_id", Presence::kOptional},
                                   {"metadata", Presence::kRequired},
                                   {"quality_state", Presence::kRequired},
                                   {"created_at_unix_ms", Presence::kRequired},
                                   {"updated_at_unix_ms", Presence::kRequired},
                                   {"expires_at_unix_ms", Presence::kOptional},
                                   {"importance_score", Presence::kRequired},
                                   {"artifact", Presence::kOptional},
                                   {"episode", Presence::kOptional},
                                   {"historical_state", Presence::kDefaulted},
                                   {"lineage", Presence::kDefaulted},
                                   {"conflict", Presence::kOptional}}}};

ReadResult<MemoryRecord> read_memory_record(const Value& v) {
  MemoryRecord r;
  auto st = read_shape(v, kRecordShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    switch (i) {
      case 0: return read_text(m, r.id);
      case 1: return read_into(m, r.scope, read_scope);
      case 2: return read_enum_into(m, r.kind);
      case 3: return read_text(m, r.content);
      case 4: return read_opt_text(m, r.summary);
      case 5: return read_opt_text(m, r.source_id);
      case 6: return read_metadata(m, r.metadata);
      case 7: return read_enum_into(m, r.quality_state);
      case 8: return read_into(m, r.created_at_unix_ms, json::read_u64);
      case 9: return read_into(m, r.updated_at_unix_ms, json::read_u64);
      case 10: return read_opt_u64(m, r.expires_at_unix_ms);
      case 11: return read_f32(m, r.importance_score);
      case 12: return read_optional(m, r.artifact, read_artifact);
      case 13: return read_optional(m, r.episode, read_episode);
      case 14: return read_enum_into(m, r.historical_state);
      case 15: return read_lineage(m, r.lineage);
      default: return read_optional(m, r.conflict, read_conflict);
    }
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return r;
}

constexpr Shape<2> kStoredShape{"StoredRecord",
                                {{{"record", Presence::kRequired}, {"idempotency_key", Presence::kOptional}}}};

ReadResult<StoredRecord> read_stored(const Value& v) {
  StoredRecord s;
  auto st = read_shape(v, kStoredShape, [&](std::size_t i, const Value& m) -> ReadStatus {
    if (i == 0) return read_into(m, s.record, read_memory_record);
    return read_opt_text(m, s.idempotency_key);
  });
  if (!st.ok()) return fail_with(std::move(st).error());
  return s;
}

}  // namespace

std::string_view name_of(MemoryRecordKind v) { return enum_name(v); }
std::string_view name_of(MemoryTrustLevel v) { return enum_name(v); }
std::string_view name_of(MemoryQualityState v) { return enum_name(v); }
std::string_view name_of(MemoryHistoricalState v) { return enum_name(v); }
std::string_view name_of(EpisodeContinuityState v) { return enum_name(v); }
std::string_view name_of(AffectiveProvenance v) { return enum_name(v); }
std::string_view name_of(LineageRelation v) { return enum_name(v); }
std::string_view name_of(ConflictState v) { return enum_name(v); }
std::string_view name_of(ConflictResolution v) { return enum_name(v); }

void metadata_map_insert(MetadataMap& metadata, std::string key, std::string value) {
  metadata.insert_or_assign(std::move(key), std::move(value));
}

std::string format_score(float value) {
  std::string text = json::format_f32(value);
  const std::size_t e = text.find('e');
  if (e != std::string::npos && e + 1 < text.size() && text[e + 1] != '-') text.insert(e + 1, 1, '+');
  return text;
}

Result<std::string, MemoryStoreError> encode_stored_record(const StoredRecord& stored) {
  Encoder e;
  e.begin_object();
  e.key("record");
  write_record(e, stored.record);
  e.member_opt_text("idempotency_key", stored.idempotency_key);
  e.end_object();
  if (e.error()) return fail_with(store_errors::encode_record(*e.error()));
  return e.take();
}

Result<StoredRecord, MemoryStoreError> decode_stored_record(std::string_view bytes) {
  auto doc = json::parse(bytes);
  if (!doc.ok()) return fail_with(store_errors::decode_record(doc.error().to_string()));
  auto stored = read_stored(*doc);
  if (!stored.ok()) return fail_with(store_errors::decode_record(stored.error().to_string()));
  return std::move(stored).value();
}

}  // namespace talvex::memory
