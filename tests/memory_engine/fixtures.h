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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "memory_engine/store.h"

namespace talvex::memory::testing {

inline constexpr std::uint64_t kDayMs = 86'400'000;
inline constexpr std::uint64_t kNowMs = 1'750'000'000'000;

// A settable wall clock in milliseconds since the epoch.
class FakeClock {
 public:
  explicit FakeClock(std::int64_t now_ms = static_cast<std::int64_t>(kNowMs))
      : now_(std::make_shared<std::atomic<std::int64_t>>(now_ms)) {}
  void set(std::int64_t ms) { now_->store(ms); }
  void advance(std::int64_t ms) { now_->fetch_add(ms); }
  std::uint64_t now_ms() const { return static_cast<std::uint64_t>(now_->load()); }
  WallClock clock() const {
    auto now = now_;
    return [now] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now->load())); };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
};

// A fresh folder under the system temp folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-memory-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace talvex::memory::testing
