#pragma once
// The memory engine over the voice memory store: voice exchanges, activity
// snapshots and alerts. Opened once at start-up and registered as a managed
// state; the memory commands and the activity bridge receive it.

#include <filesystem>
#include <memory>

#include "common/result.h"
#include "memory_engine/config.h"
#include "memory_engine/store.h"

namespace talvex::memory {

struct VoiceMemoryStore {
  std::shared_ptr<MemoryStore> store;
};

// Creates the folder with missing parents and opens the store in it, without
// embeddings. The failure text names the step, then the cause.
Result<std::shared_ptr<VoiceMemoryStore>> open_voice_memory_store(const std::filesystem::path& folder,
                                                                  const MemoryEngineConfig& engine,
                                                                  WallClock clock = system_wall_clock());

}  // namespace talvex::memory
