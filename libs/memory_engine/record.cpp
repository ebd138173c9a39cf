#include "memory_engine/record.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "common/json_reader.h"
#include "common/json_write.h"
#include "common/unicode.h"
#include "memory_engine/ranking.h"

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

// ---------------------------------------------------------------- an archived record's outline

// Reads the layout encode_stored_record writes, member by member, keeping
// only what an outline holds. Any difference from that layout, and any value
// the full reader might word differently, stops it: the caller then takes
// the full reader, so what this one accepts that one accepts too.
class OutlineReader {
 public:
  explicit OutlineReader(std::string_view text) : text_(text) {}

  bool done() const { return ok_ && pos_ == text_.size(); }

  // The exact bytes, or a stop.
  OutlineReader& lit(std::string_view s) {
    if (ok_ && text_.substr(pos_, s.size()) == s) {
      pos_ += s.size();
    } else {
      ok_ = false;
    }
    return *this;
  }
  // Takes the byte when it comes next.
  bool next(char c) {
    if (!ok_ || pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool take_null() {
    if (!ok_ || text_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

  // A string, kept in `out` when given. Escapes that name a surrogate stop
  // it: the full reader pairs them, and they never occur in what the
  // encoder writes of valid text.
  void text(std::string* out) {
    if (!ok_ || pos_ >= text_.size() || text_[pos_] != '"') return stop();
    ++pos_;
    if (out) out->clear();
    while (pos_ < text_.size()) {
      const std::size_t start = pos_;
      pos_ = plain_ascii_end(pos_);
      bool ascii = true;
      while (pos_ < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20) break;
        ascii = ascii && b < 0x80;
        ++pos_;
      }
      const std::string_view run = text_.substr(start, pos_ - start);
      if (!ascii && !unicode::is_valid_utf8(run)) return stop();
      if (out) {
        // A text of one run is built at its size, as the full reader's is.
        if (out->empty()) {
          *out = std::string(run);
        } else {
          out->append(run);
        }
      }
      if (pos_ >= text_.size()) return stop();
      const char c = text_[pos_++];
      if (c == '"') return;
      if (c != '\\' || pos_ >= text_.size()) return stop();
      const char e = text_[pos_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          std::uint32_t code = 0;
          for (int i = 0; i < 4; ++i, ++pos_) {
            if (pos_ >= text_.size()) return stop();
            const char h = text_[pos_];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return stop();
          }
          if (code >= 0xD800 && code <= 0xDFFF) return stop();
          if (out) unicode::append_utf8(*out, code);
          continue;
        }
        default:
          return stop();
      }
      if (out) *out += plain;
    }
    stop();
  }
  void opt_text(std::optional<std::string>* out) {
    if (take_null()) {
      if (out) out->reset();
      return;
    }
    if (!out) return text(nullptr);
    out->emplace();
    text(&**out);
  }
  // ["a","b"] or [], kept when given.
  void texts(std::vector<std::string>* out) {
    lit("[");
    if (out) out->clear();
    if (next(']')) return;
    do {
      text(out ? &out->emplace_back() : nullptr);
    } while (next(','));
    lit("]");
  }

  // Plain digits without a leading zero, within `max`.
  std::uint64_t u64(std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    const std::size_t start = pos_;
    while (ok_ && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    std::uint64_t n = 0;
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (!ok_ || digits.empty() || (digits.size() > 1 && digits[0] == '0') || is_number_tail()) {
      stop();
      return 0;
    }
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (r.ec != std::errc() || n > max) stop();
    return n;
  }
  std::optional<std::uint64_t> opt_u64() {
    if (take_null()) return std::nullopt;
    return u64();
  }
  // A JSON number that reads as a finite float without rounding out of
  // range, read from its text as the full reader reads it.
  float f32() {
    if (!ok_) return 0.0f;
    const std::size_t start = pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const std::size_t int_start = pos_;
    const std::size_t int_digits = digits();
    bool fine = int_digits != 0 && (int_digits == 1 || text_[int_start] != '0');
    if (fine && pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      fine = digits() != 0;
    }
    if (fine && pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      fine = digits() != 0;
    }
    float f = 0.0f;
    if (fine && !is_number_tail()) {
      const auto r = std::from_chars(text_.data() + start, text_.data() + pos_, f);
      fine = r.ec == std::errc() && r.ptr == text_.data() + pos_ && std::isfinite(f);
    } else {
      fine = false;
    }
    if (!fine) stop();
    return f;
  }
  // A variant name in string form.
  template <typename E>
  E enumerated() {
    const auto& names = EnumNames<E>::names;
    for (std::size_t i = 0; ok_ && i < names.size(); ++i) {
      const std::string_view name = names[i];
      if (text_.size() - pos_ > name.size() + 1 && text_[pos_] == '"' &&
          text_.substr(pos_ + 1, name.size()) == name && text_[pos_ + 1 + name.size()] == '"') {
        pos_ += name.size() + 2;
        return static_cast<E>(i);
      }
    }
    stop();
    return E{};
  }

 private:
  // Past the run of 8-byte words from `at` that hold only ASCII bytes a
  // string takes as they are: most of a stored value is such text.
  std::size_t plain_ascii_end(std::size_t at) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (at + 8 <= text_.size()) {
      std::uint64_t w = 0;
      std::memcpy(&w, text_.data() + at, 8);
      // High bits, bytes below 0x20, quotes and backslashes.
      if ((w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\'))) {
        break;
      }
      at += 8;
    }
    return at;
  }
  // A number's lexeme continues: the full reader would read it another way.
  bool is_number_tail() const {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
  }
  void stop() { ok_ = false; }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

void skip_affective(OutlineReader& in) {
  if (in.take_null()) return;
  in.lit("{\"tone\":").opt_text(nullptr);
  in.lit(",\"sentiment\":").opt_text(nullptr);
  in.lit(",\"urgency\":").f32();
  in.lit(",\"confidence\":").f32();
  in.lit(",\"tension\":").f32();
  in.lit(",\"provenance\":").enumerated<AffectiveProvenance>();
  in.lit("}");
}

// The episode's times the timeline reads.
struct EpisodeTimes {
  std::optional<std::uint64_t> started;
  std::optional<std::uint64_t> last_active;
};

void read_episode_times(OutlineReader& in, EpisodeTimes& out) {
  if (in.take_null()) return;
  in.lit("{\"schema_version\":").u64(std::numeric_limits<std::uint32_t>::max());
  in.lit(",\"episode_id\":").text(nullptr);
  in.lit(",\"summary\":").opt_text(nullptr);
  in.lit(",\"continuity_state\":").enumerated<EpisodeContinuityState>();
  in.lit(",\"actor_ids\":").texts(nullptr);
  in.lit(",\"goal\":").opt_text(nullptr);
  in.lit(",\"outcome\":").opt_text(nullptr);
  out.started = in.lit(",\"started_at_unix_ms\":").opt_u64();
  in.lit(",\"ended_at_unix_ms\":").opt_u64();
  out.last_active = in.lit(",\"last_active_unix_ms\":").opt_u64();
  in.lit(",\"recurrence_key\":").opt_text(nullptr);
  in.lit(",\"recurrence_interval_ms\":").opt_u64();
  in.lit(",\"boundary_label\":").opt_text(nullptr);
  in.lit(",\"previous_record_id\":").opt_text(nullptr);
  in.lit(",\"next_record_id\":").opt_text(nullptr);
  in.lit(",\"causal_record_ids\":").texts(nullptr);
  in.lit(",\"related_record_ids\":").texts(nullptr);
  in.lit(",\"linked_artifact_uris\":").texts(nullptr);
  in.lit(",\"salience\":{\"reuse_count\":").u64(std::numeric_limits<std::uint32_t>::max());
  in.lit(",\"novelty_score\":").f32();
  in.lit(",\"goal_relevance\":").f32();
  in.lit(",\"unresolved_weight\":").f32();
  in.lit("},\"affective\":");
  skip_affective(in);
  in.lit("}");
}

void skip_metadata(OutlineReader& in) {
  in.lit("{");
  if (in.next('}')) return;
  do {
    in.text(nullptr);
    in.lit(":").text(nullptr);
  } while (in.next(','));
  in.lit("}");
}

void skip_lineage(OutlineReader& in) {
  in.lit("[");
  if (in.next(']')) return;
  do {
    in.lit("{\"record_id\":").text(nullptr);
    in.lit(",\"relation\":").enumerated<LineageRelation>();
    in.lit(",\"confidence\":").f32();
    in.lit("}");
  } while (in.next(','));
  in.lit("]");
}

void skip_artifact(OutlineReader& in) {
  if (in.take_null()) return;
  in.lit("{\"uri\":").text(nullptr);
  in.lit(",\"media_type\":").opt_text(nullptr);
  in.lit(",\"checksum\":").opt_text(nullptr);
  in.lit("}");
}

void skip_conflict(OutlineReader& in) {
  if (in.take_null()) return;
  in.lit("{\"state\":").enumerated<ConflictState>();
  in.lit(",\"conflicting_record_ids\":").texts(nullptr);
  in.lit(",\"drift_score\":").f32();
  in.lit(",\"resolution\":").enumerated<ConflictResolution>();
  in.lit(",\"resolved_by\":").opt_text(nullptr);
  in.lit(",\"resolved_at_unix_ms\":").opt_u64();
  in.lit(",\"note\":").opt_text(nullptr);
  in.lit("}");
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

ArchivedOutline archived_outline(const StoredRecord& stored) {
  const MemoryRecord& r = stored.record;
  return ArchivedOutline{r.id,
                         r.scope,
                         r.kind,
                         r.historical_state,
                         r.importance_score,
                         r.created_at_unix_ms,
                         r.updated_at_unix_ms,
                         r.expires_at_unix_ms,
                         timeline_time(r),
                         stored.idempotency_key};
}

std::optional<ArchivedOutline> read_archived_outline(std::string_view bytes) {
  OutlineReader in(bytes);
  ArchivedOutline o;
  MemoryScope& s = o.scope;
  in.lit(R"({"record":{"id":)").text(&o.id);
  in.lit(R"(,"scope":{"tenant_id":)").text(&s.tenant_id);
  in.lit(R"(,"namespace":)").text(&s.namespace_);
  in.lit(R"(,"actor_id":)").text(&s.actor_id);
  in.lit(R"(,"conversation_id":)").opt_text(&s.conversation_id);
  in.lit(R"(,"session_id":)").opt_text(&s.session_id);
  in.lit(R"(,"source":)").text(&s.source);
  in.lit(R"(,"labels":)").texts(&s.labels);
  s.trust_level = in.lit(R"(,"trust_level":)").enumerated<MemoryTrustLevel>();
  o.kind = in.lit(R"(},"kind":)").enumerated<MemoryRecordKind>();
  in.lit(R"(,"content":)").text(nullptr);
  in.lit(R"(,"summary":)").opt_text(nullptr);
  in.lit(R"(,"source_id":)").opt_text(nullptr);
  skip_metadata(in.lit(R"(,"metadata":)"));
  in.lit(R"(,"quality_state":"Archived")");
  o.created_at_unix_ms = in.lit(R"(,"created_at_unix_ms":)").u64();
  o.updated_at_unix_ms = in.lit(R"(,"updated_at_unix_ms":)").u64();
  o.expires_at_unix_ms = in.lit(R"(,"expires_at_unix_ms":)").opt_u64();
  o.importance_score = in.lit(R"(,"importance_score":)").f32();
  skip_artifact(in.lit(R"(,"artifact":)"));
  EpisodeTimes times;
  read_episode_times(in.lit(R"(,"episode":)"), times);
  o.historical_state = in.lit(R"(,"historical_state":)").enumerated<MemoryHistoricalState>();
  skip_lineage(in.lit(R"(,"lineage":)"));
  skip_conflict(in.lit(R"(,"conflict":)"));
  in.lit(R"(},"idempotency_key":)").opt_text(&o.idempotency_key);
  in.lit("}");
  if (!in.done()) return std::nullopt;
  o.timeline = times.last_active ? *times.last_active : times.started ? *times.started : o.updated_at_unix_ms;
  return o;
}

}  // namespace talvex::memory
