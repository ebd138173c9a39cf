#pragma once
// Opens the memory engine over the voice memory store: voice exchanges,
// activity snapshots and alerts. Opened once at start-up and registered as
// the managed `VoiceMemoryState`.

#include <filesystem>
#include <memory>

#include "common/result.h"
#include "memory_engine/config.h"
#include "memory_engine/store.h"
#include "memory_engine/voice_memory_state.h"

namespace talvex::memory {

// Creates the folder with missing parents and opens the store in it, without
// embeddings. The failure text names the step, then the cause. The records
// are read by the store's `load`, or by its first use.
Result<std::shared_ptr<VoiceMemoryState>> open_voice_memory_store(const std::filesystem::path& folder,
                                                                  const MemoryEngineConfig& engine,
                                                                  WallClock clock = system_wall_clock());

}  // namespace talvex::memory
