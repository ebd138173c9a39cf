#pragma once
// The program's one open store with the lock that serialises its users:
// every upsert and every recall of the application runs under it, one at a
// time (a unified recall holds it across its three recalls). The engine
// itself takes no lock for this.

#include <memory>
#include <mutex>
#include <utility>

#include "memory_engine/store.h"

namespace talvex::memory {

class VoiceMemoryState {
 public:
  explicit VoiceMemoryState(std::shared_ptr<MemoryStore> store) : store_(std::move(store)) {}

  // Runs `work(store)` while holding the lock. Blocking: callers on the
  // async runtime run it as a blocking job.
  template <typename F>
  auto with(F&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(work)(*store_);
  }

  const std::shared_ptr<MemoryStore>& store() const { return store_; }

 private:
  std::shared_ptr<MemoryStore> store_;
  std::mutex mutex_;
};

}  // namespace talvex::memory
