#pragma once
// The bridge from the activity tracker into the memory engine: the recorder
// hands each snapshot and its alerts to the memory hook, whose task runs one
// bridge tick on the voice memory store.

#include <memory>
#include <vector>

#include "activity/tracker_state.h"
#include "memory/voice_memory_store.h"

namespace talvex::memory {

// One bridge tick. The capture and the records come with the bridge; until
// then a tick does nothing.
void bridge_activity_to_memory(VoiceMemoryStore& store, const activity::ActivitySnapshot& snapshot,
                               const std::vector<activity::ActivityAlert>& alerts);

// The recorder's hook over `store`: each call returns a new task, not yet
// started, that holds its own reference to the store, the snapshot and the
// alerts until it has run.
activity::MemoryHook activity_memory_hook(std::shared_ptr<VoiceMemoryStore> store);

}  // namespace talvex::memory
