#pragma once
// The voice program's JSON lines: the frames it writes (responses,
// notifications and requests of its own), the one request line we write,
// request ids, the table of requests waiting for their answers, and what
// each line of its standard output does.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "common/guarded.h"
#include "common/json_reader.h"
#include "common/json_value.h"
#include "common/result.h"

namespace talvex::voice {

inline constexpr const char* kVoiceTarget = "talvex_lib::features::talvex_voice_feature";
inline constexpr const char* kVoiceEvent = "talvex-voice:event";
inline constexpr std::int32_t kInternalErrorCode = -32603;
inline constexpr const char* kProcessExited = "talvex-voice process exited";
inline constexpr const char* kProgramStopped = "talvex-voice stopped";

struct ProtoError {
  std::int32_t code = 0;
  std::string message;
  std::optional<json::Value> data;
};

struct ResponseFrame {
  std::string id;
  std::optional<json::Value> result;
  std::optional<ProtoError> error;
};
struct NotifyFrame {
  std::string method;
  std::optional<json::Value> params;
};
struct RequestFrame {
  std::optional<std::string> id;
  std::optional<std::string> method;
};
using InFrame = std::variant<ResponseFrame, NotifyFrame, RequestFrame>;

// One trimmed line; fails with the reader's description of the fault.
json::ReadResult<InFrame> deserialize_in_frame(std::string_view line);

// {"type":"request","id":..,"method":..[,"params":..]} and a line feed;
// params that are null are left out.
std::string request_line(std::string_view id, std::string_view method, const std::optional<json::Value>& params);

// "rq-" and the counter's value, which moves on by one.
std::string next_request_id(std::atomic<std::uint64_t>& counter);

// "voice error -32603: talvex-voice stopped".
std::string voice_error_text(const ProtoError& error);

// A result (any JSON value) or the program's error.
using VoiceReply = std::variant<json::Value, ProtoError>;
VoiceReply reply_of(const ResponseFrame& response);

// A one-shot reply slot. The table keeps the sender; once the last sender
// copy goes without delivering, the waiter learns the slot was dropped.
class ReplySlot {
 public:
  enum class Outcome { Answered, Dropped, TimedOut };
  void deliver(VoiceReply reply);
  void drop();
  Outcome wait(std::chrono::milliseconds limit, VoiceReply& out);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<VoiceReply> reply_;
  bool dropped_ = false;
};

class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  ~ReplySender() {
    if (slot_) slot_->drop();
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  // Never waits; an answer nobody waits for any more is dropped.
  void send(VoiceReply reply) {
    if (auto slot = std::exchange(slot_, nullptr)) slot->deliver(std::move(reply));
  }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// Request id to its slot's sender, ids compared byte for byte.
using PendingTable = std::unordered_map<std::string, std::unique_ptr<ReplySender>>;

// Registers a slot under `id` (one there before is dropped); answers the
// waiting end.
std::shared_ptr<ReplySlot> insert_pending(PendingTable& table, const std::string& id);
std::unique_ptr<ReplySender> take_pending_request(PendingTable& table, const std::string& id);
// Answers every slot with code -32603 and `message`; the table is left empty.
void fail_all_pending(PendingTable& table, std::string_view message);

// What the stdout reader hands `handle_voice_line`.
struct VoiceLineContext {
  std::shared_ptr<Guarded<PendingTable>> pending;
  std::function<void()> mark_ready;
  std::function<void()> touch_activity;
  // Delivers a named event with its compact JSON payload to every listener.
  std::function<Status(const std::string& name, std::string payload)> emit;
};

// Whether a notification method counts as conversation activity.
bool is_activity_method(std::string_view method);

void handle_voice_line(std::string_view line, const VoiceLineContext& context);

}  // namespace talvex::voice
