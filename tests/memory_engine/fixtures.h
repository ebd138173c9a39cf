#pragma once
// Small record builders shared by the engine's tests.

#include <string>

#include "memory_engine/record.h"

namespace talvex::memory::testing {

inline MemoryRecord base_record(std::string id = "rec-1") {
  MemoryRecord r;
  r.id = std::move(id);
  r.scope.tenant_id = "talvex";
  r.scope.namespace_ = "voice";
  r.scope.actor_id = "user";
  r.scope.source = "voice_exchange";
  r.scope.trust_level = MemoryTrustLevel::kObserved;
  r.kind = MemoryRecordKind::kEpisodic;
  r.content = "hello";
  r.quality_state = MemoryQualityState::kActive;
  r.created_at_unix_ms = 1000;
  r.updated_at_unix_ms = 2000;
  r.importance_score = 0.5f;
  return r;
}

inline EpisodeContext base_episode(std::string id = "ep-1") {
  EpisodeContext e;
  e.episode_id = std::move(id);
  e.continuity_state = EpisodeContinuityState::kOpen;
  return e;
}

}  // namespace talvex::memory::testing
