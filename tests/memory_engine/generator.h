#pragma once
// A fixed-seed generator of varied records and queries: several scopes,
// every quality and historical state, expiries, episodes with links,
// lineage, conflicts, mixed-case and non-ASCII words.

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "memory_engine/query.h"
#include "memory_engine/record.h"

namespace talvex::memory::testing {

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    // splitmix64: the same sequence on every platform.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }
  float unit() { return static_cast<float>(below(1001)) / 1000.0f; }

  std::string id() { return "r" + std::to_string(100 + below(ids_)); }
  void set_id_pool(std::size_t n) { ids_ = n; }

  std::string words(std::size_t min, std::size_t max) {
    static const std::vector<std::string> vocab = {
        "Project", "deadline", "notes",   "Coffee",  "timeline", "before", "again",  "session", "what",
        "changed", "led",      "happened", "next",   "follow",   "up",     "budget", "\xc3\x84" "BC",
        "\xc3\xbc" "n" "\xc3\xaf" "code", "how",   "long",    "every",    "window", "habit",  "meeting", "repeat"};
    std::string out;
    const std::size_t n = min + below(max - min + 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += chance(10) ? "\t" : " ";
      out += pick(vocab);
    }
    return out;
  }

  std::optional<std::string> maybe(unsigned percent, const std::vector<std::string>& from) {
    return chance(percent) ? std::optional<std::string>(pick(from)) : std::nullopt;
  }

  MemoryScope scope() {
    MemoryScope s;
    s.tenant_id = pick<std::string>({"t1", "t1", "t2"});
    s.namespace_ = pick<std::string>({"n1", "n1", "n2"});
    s.actor_id = pick<std::string>({"a1", "a1", "a2"});
    s.conversation_id = maybe(40, {"c1", "c2"});
    s.session_id = maybe(30, {"s1"});
    s.source = pick<std::string>({"voice", "activity", "Notes App", "budget"});
    for (const char* label : {"Work", "home", "voice", "Project"}) {
      if (chance(30)) s.labels.emplace_back(label);
    }
    s.trust_level = static_cast<MemoryTrustLevel>(below(5));
    return s;
  }

  MemoryRecord record(std::uint64_t now_ms) {
    MemoryRecord r;
    r.id = id();
    r.scope = scope();
    r.kind = static_cast<MemoryRecordKind>(below(7));
    r.content = words(1, 8);
    if (chance(60)) r.summary = words(0, 4);
    if (chance(20)) r.source_id = "src";
    if (chance(30)) metadata_map_insert(r.metadata, "k", words(1, 2));
    r.quality_state = chance(50) ? MemoryQualityState::kActive : static_cast<MemoryQualityState>(below(6));
    r.historical_state = chance(60) ? MemoryHistoricalState::kCurrent : static_cast<MemoryHistoricalState>(below(3));
    r.created_at_unix_ms = now_ms - below(40) * kDayMs - below(kDayMs);
    r.updated_at_unix_ms = chance(10) ? now_ms + below(1000) : now_ms - below(10) * kDayMs - below(1000);
    if (chance(15)) r.expires_at_unix_ms = now_ms - 5 + below(10);
    r.importance_score = chance(10) ? 0.5f : (chance(5) ? -0.0f : unit() * 1.4f - 0.2f);
    if (chance(50)) r.episode = episode(now_ms);
    if (chance(20)) {
      for (std::size_t i = 0, n = 1 + below(2); i < n; ++i) {
        r.lineage.push_back({id(), static_cast<LineageRelation>(below(5)), unit()});
      }
    }
    if (chance(20)) {
      ConflictAnnotation c;
      c.state = static_cast<ConflictState>(below(5));
      c.resolution = static_cast<ConflictResolution>(below(5));
      c.drift_score = unit();
      r.conflict = c;
    }
    if (chance(10)) r.artifact = ArtifactPointer{"file:///x", std::nullopt, std::nullopt};
    return r;
  }

  EpisodeContext episode(std::uint64_t now_ms) {
    EpisodeContext e;
    e.episode_id = pick<std::string>({"e1", "e2", "e3", "e4"});
    e.continuity_state = static_cast<EpisodeContinuityState>(below(4));
    if (chance(40)) e.summary = words(1, 3);
    if (chance(30)) e.goal = words(1, 2);
    if (chance(20)) e.outcome = words(1, 2);
    if (chance(30)) e.actor_ids = {"a1"};
    if (chance(60)) e.started_at_unix_ms = now_ms - below(3) * kDayMs - below(100'000'000);
    if (chance(40)) e.ended_at_unix_ms = now_ms - below(100'000'000);
    if (chance(40)) e.last_active_unix_ms = now_ms - below(5) * kDayMs;
    e.recurrence_key = maybe(30, {"daily", "weekly"});
    if (chance(30)) e.recurrence_interval_ms = below(40) * kDayMs;
    e.boundary_label = maybe(30, {"standup", "handoff"});
    if (chance(40)) e.previous_record_id = id();
    if (chance(30)) e.next_record_id = id();
    if (chance(30)) e.causal_record_ids = {id()};
    if (chance(30)) e.related_record_ids = {id(), id()};
    if (chance(20)) e.linked_artifact_uris = {"file:///budget"};
    e.salience = {static_cast<std::uint32_t>(below(15)), unit() * 1.2f, unit(), unit() * 1.2f - 0.1f};
    if (chance(50)) {
      AffectiveAnnotation a;
      a.urgency = unit() * 1.2f;
      a.tension = unit();
      a.confidence = unit();
      e.affective = a;
    }
    return e;
  }

  RecallQuery query(std::uint64_t now_ms) {
    RecallQuery q;
    q.scope = scope();
    if (chance(50)) q.scope.conversation_id.reset();
    if (chance(60)) q.scope.session_id.reset();
    static const std::vector<std::string> texts = {"",       "   ",         "project",  "Project deadline",
                                                   "what changed", "what led to the budget", "notes notes",
                                                   "timeline before again session", "unresolved follow up",
                                                   "\xc3\x84" "BC",   "how long every window", "what happened next"};
    q.query_text = chance(70) ? pick(texts) : words(1, 3);
    q.max_items = pick<std::uint64_t>({0, 1, 3, 10, 10, 1000, 1000});
    if (chance(40)) q.token_budget = pick<std::uint64_t>({0, 5, 30});
    RecallFilters& f = q.filters;
    if (chance(7)) f.updated_after_unix_ms = now_ms - below(10) * kDayMs;
    if (chance(7)) f.updated_before_unix_ms = now_ms - below(10) * kDayMs;
    if (chance(7)) f.kinds = {static_cast<MemoryRecordKind>(below(7)), static_cast<MemoryRecordKind>(below(7))};
    if (chance(7)) f.required_labels = {pick<std::string>({"Work", "home", "voice"})};
    if (chance(7)) f.trust_levels = {static_cast<MemoryTrustLevel>(below(5)), static_cast<MemoryTrustLevel>(below(5))};
    if (chance(12)) f.quality_states = {static_cast<MemoryQualityState>(below(6)), static_cast<MemoryQualityState>(below(6))};
    if (chance(7)) f.continuity_states = {static_cast<EpisodeContinuityState>(below(4))};
    if (chance(5)) f.boundary_labels = {"standup"};
    if (chance(5)) f.conflict_states = {static_cast<ConflictState>(below(5))};
    if (chance(5)) f.conflict_resolutions = {static_cast<ConflictResolution>(below(5))};
    f.source = maybe(5, {"voice", "activity"});
    f.episode_id = maybe(5, {"e1", "e2"});
    if (chance(5)) f.lineage_record_id = id();
    if (chance(5)) f.after_record_id = id();
    if (chance(5)) f.before_record_id = id();
    f.recurrence_key = maybe(4, {"daily"});
    if (chance(7)) f.min_importance = unit();
    f.include_archived = chance(15);
    f.unresolved_only = chance(5);
    f.conflict_review_only = chance(4);
    f.ordering = static_cast<RecallOrdering>(below(4));
    f.historical_mode = static_cast<RecallHistoricalMode>(below(3));
    q.include_explanation = chance(80);
    return q;
  }

 private:
  std::uint64_t state_;
  std::size_t ids_ = 120;
};

}  // namespace talvex::memory::testing
