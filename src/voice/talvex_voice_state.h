#pragma once
// Managed state of the voice program: one shared record whose slots each sit
// behind their own lock, so a reader can keep just the slots it needs.
// Lock order, always: child, stdin, pending, status, last_error;
// binary_path is only ever locked alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "platform/child_process.h"
#include "voice/protocol.h"

namespace talvex::voice {

enum class VoiceProgramStatus { Stopped, Downloading, Starting, Running, Error };

// The running program; its standard streams have been taken out.
struct VoiceChild {
  std::unique_ptr<platform::ChildProcess> process;
};
// The writer of its standard input.
struct VoiceStdin {
  explicit VoiceStdin(platform::Fd fd) : writer(std::move(fd)) {}
  platform::PipeWriter writer;
};

struct TalvexVoiceSettings {
  // A start looks for "event.ready" this often, this many times.
  std::chrono::milliseconds ready_poll{50};
  int ready_polls = 40;
  // How a poll waits; empty sleeps the thread (tests count the polls).
  std::function<void(std::chrono::milliseconds)> sleep;
  // A request waits this long for its answer.
  std::chrono::milliseconds request_limit{30000};
};

struct TalvexVoiceRecord {
  std::shared_ptr<Guarded<std::shared_ptr<VoiceChild>>> child = std::make_shared<Guarded<std::shared_ptr<VoiceChild>>>();
  std::shared_ptr<Guarded<VoiceProgramStatus>> status =
      std::make_shared<Guarded<VoiceProgramStatus>>(VoiceProgramStatus::Stopped);
  std::shared_ptr<Guarded<std::optional<std::string>>> last_error =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<Guarded<std::filesystem::path>> binary_path = std::make_shared<Guarded<std::filesystem::path>>();
  std::shared_ptr<Guarded<std::shared_ptr<VoiceStdin>>> stdin_writer =
      std::make_shared<Guarded<std::shared_ptr<VoiceStdin>>>();
  std::shared_ptr<Guarded<PendingTable>> pending = std::make_shared<Guarded<PendingTable>>();
  std::atomic<std::uint64_t> next_id{1};

  // One start at a time (two overlapping ones would start two programs),
  // and one install at a time.
  std::mutex start_mutex;
  std::mutex install_mutex;
  // Which start the current readers belong to: a reader of an older
  // program changes nothing.
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  TalvexVoiceSettings settings;
};

struct TalvexVoiceState {
  std::shared_ptr<TalvexVoiceRecord> record = std::make_shared<TalvexVoiceRecord>();
};

}  // namespace talvex::voice
