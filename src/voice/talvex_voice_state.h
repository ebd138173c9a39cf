#pragma once
// Managed state of the voice program: one shared record whose slots each sit
// behind their own lock, so a task can keep just the slots it needs. Tasks
// here are threads, so the locks are plain mutexes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/guarded.h"

namespace talvex::voice {

struct VoiceChild;    // the running program, defined with the voice program
struct VoiceStdin;    // the writer of its standard input
struct PendingReply;  // one request waiting for its answer

struct TalvexVoiceRecord {
  std::shared_ptr<Guarded<std::shared_ptr<VoiceChild>>> child = std::make_shared<Guarded<std::shared_ptr<VoiceChild>>>();
  std::shared_ptr<Guarded<bool>> status = std::make_shared<Guarded<bool>>(false);  // false: stopped
  std::shared_ptr<Guarded<std::optional<std::string>>> last_error =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<Guarded<std::string>> binary_path = std::make_shared<Guarded<std::string>>();
  std::shared_ptr<Guarded<std::shared_ptr<VoiceStdin>>> stdin_writer =
      std::make_shared<Guarded<std::shared_ptr<VoiceStdin>>>();
  std::shared_ptr<Guarded<std::unordered_map<std::uint64_t, std::shared_ptr<PendingReply>>>> pending =
      std::make_shared<Guarded<std::unordered_map<std::uint64_t, std::shared_ptr<PendingReply>>>>();
  std::atomic<std::uint64_t> next_id{1};
};

struct TalvexVoiceState {
  std::shared_ptr<TalvexVoiceRecord> record = std::make_shared<TalvexVoiceRecord>();
};

}  // namespace talvex::voice
