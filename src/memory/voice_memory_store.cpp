#include "memory/voice_memory_store.h"

namespace talvex::memory {

Result<std::shared_ptr<VoiceMemoryState>> open_voice_memory_store(const std::filesystem::path& folder,
                                                                  const MemoryEngineConfig& engine, WallClock clock) {
  auto store =
      MemoryStore::open_unloaded(MemoryStoreConfig{folder, engine, EmbeddingProvider::disabled()}, std::move(clock));
  if (!store.ok()) return fail(store.error().display());
  return std::make_shared<VoiceMemoryState>(std::move(store).value());
}

}  // namespace talvex::memory
