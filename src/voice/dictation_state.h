#pragma once
// Managed state of dictation, behind one lock: the user's vocabulary and
// blocklist, the hold that opened the latest session, and its number; and
// the watcher's switches beside it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/poison_lock.h"

namespace talvex::voice {

struct PendingHold;  // defined with dictation

struct Dictation {
  std::vector<std::string> vocabulary;
  std::vector<std::string> blocklist;
  std::shared_ptr<PendingHold> pending;  // null: none
  std::uint64_t session = 0;
};

struct DictationState {
  PoisonLock<Dictation> dictation;
  std::atomic<bool> enabled{false};
  std::atomic<bool> chord_is_ctrl_shift{false};
  std::atomic<bool> watcher_running{false};
  // The watcher's decision to end and a start of a new one take this, so an
  // enable never lands between them.
  std::mutex watcher_mutex;
  // Inserts one at a time around the clipboard and the keys.
  std::mutex insert_mutex;
};

}  // namespace talvex::voice
