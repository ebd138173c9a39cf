#pragma once
// Managed state of dictation, behind one lock: the user's vocabulary and
// blocklist, the hold that opened the latest session, and its number.

#include <cstdint>
#include <memory>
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
};

}  // namespace talvex::voice
