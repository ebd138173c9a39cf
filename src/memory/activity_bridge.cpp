#include "memory/activity_bridge.h"

namespace talvex::memory {

void bridge_activity_to_memory(VoiceMemoryStore&, const activity::ActivitySnapshot&,
                               const std::vector<activity::ActivityAlert>&) {}

activity::MemoryHook activity_memory_hook(std::shared_ptr<VoiceMemoryStore> store) {
  return [store = std::move(store)](std::shared_ptr<const activity::ActivitySnapshot> snapshot,
                                    std::shared_ptr<const std::vector<activity::ActivityAlert>> alerts) {
    return activity::MemoryTask([store, snapshot = std::move(snapshot), alerts = std::move(alerts)] {
      if (snapshot && alerts) bridge_activity_to_memory(*store, *snapshot, *alerts);
    });
  };
}

}  // namespace talvex::memory
