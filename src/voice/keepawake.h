#pragma once
// The keep-awake command channel: the lease operations send through the
// process-wide sender, the "voice-keepawake" thread takes the commands in
// order and holds the idle-sleep assertion from an acquire to the next
// release.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/idle_inhibitor.h"

namespace talvex::voice {

enum class KeepAwakeCommand { Acquire, Release };

class KeepAwakeChannel {
 public:
  // False once the receiving end is gone.
  bool send(KeepAwakeCommand command) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      queue_.push_back(command);
    }
    ready_.notify_one();
    return true;
  }
  // The next command; nullopt once every sender is gone and the queue is empty.
  std::optional<KeepAwakeCommand> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || senders_gone_; });
    if (queue_.empty()) return std::nullopt;
    const KeepAwakeCommand command = queue_.front();
    queue_.pop_front();
    return command;
  }
  // The next command if one is queued, without waiting.
  std::optional<KeepAwakeCommand> try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    const KeepAwakeCommand command = queue_.front();
    queue_.pop_front();
    return command;
  }
  void close_senders() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    ready_.notify_all();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<KeepAwakeCommand> queue_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// The ends close their side of the channel when the last copy goes.
class KeepAwakeSender {
 public:
  explicit KeepAwakeSender(std::shared_ptr<KeepAwakeChannel> channel)
      : end_(std::shared_ptr<KeepAwakeChannel>(channel.get(), [channel](KeepAwakeChannel* c) { c->close_senders(); })) {}
  bool send(KeepAwakeCommand command) const { return end_->send(command); }

 private:
  std::shared_ptr<KeepAwakeChannel> end_;
};

class KeepAwakeReceiver {
 public:
  explicit KeepAwakeReceiver(std::shared_ptr<KeepAwakeChannel> channel)
      : end_(std::shared_ptr<KeepAwakeChannel>(channel.get(), [channel](KeepAwakeChannel* c) { c->close_receiver(); })) {}
  std::optional<KeepAwakeCommand> receive() const { return end_->receive(); }
  std::optional<KeepAwakeCommand> try_receive() const { return end_->try_receive(); }

 private:
  std::shared_ptr<KeepAwakeChannel> end_;
};

inline std::pair<KeepAwakeSender, KeepAwakeReceiver> keepawake_channel() {
  auto channel = std::make_shared<KeepAwakeChannel>();
  return {KeepAwakeSender(channel), KeepAwakeReceiver(channel)};
}

// The process-wide sender, filled at most once; fill hands the new sender
// back when the cell was already filled.
class KeepAwakeCell {
 public:
  std::optional<KeepAwakeSender> fill(KeepAwakeSender sender) {
    std::lock_guard lock(mutex_);
    if (sender_) return sender;
    sender_.emplace(std::move(sender));
    return std::nullopt;
  }
  std::optional<KeepAwakeSender> get() const {
    std::lock_guard lock(mutex_);
    return sender_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<KeepAwakeSender> sender_;
};

inline KeepAwakeCell& keepawake_sender() {
  static KeepAwakeCell cell;
  return cell;
}

// The lease: 0 means none, else the wall-clock time (ms since the epoch)
// at which it ends. Touches push it to three minutes ahead; the holder is
// told on none-to-live (acquire) and live-to-none (release) only.
inline constexpr std::uint64_t kLeaseMs = 180'000;

class KeepAwakeLease {
 public:
  using Now = std::function<std::uint64_t()>;
  KeepAwakeLease(Now now, KeepAwakeCell& cell) : now_(std::move(now)), cell_(cell) {}

  void touch();
  void end();
  // The checker's tick: ends a lease whose deadline has passed.
  void check();
  std::uint64_t deadline() const { return deadline_.load(std::memory_order_acquire); }
  const std::atomic<std::uint64_t>& deadline_value() const { return deadline_; }

 private:
  void send(KeepAwakeCommand command);
  Now now_;
  KeepAwakeCell& cell_;
  std::atomic<std::uint64_t> deadline_{0};
};

// The process-wide lease over the wall clock and `keepawake_sender()`.
KeepAwakeLease& keepawake_lease();
void touch_keepawake_lease();
void end_keepawake_lease();

// What the "voice-keepawake" thread does with each command. The lease's
// deadline is checked on every message, so a touch and an expiry whose
// messages cross cannot leave a live lease without the inhibitor (or the
// other way round): it acquires only while a lease is live and releases
// only once there is none.
class KeepAwakeHolder {
 public:
  KeepAwakeHolder(platform::IdleInhibitor* inhibitor, const std::atomic<std::uint64_t>& deadline)
      : inhibitor_(inhibitor), deadline_(deadline) {}
  void handle(KeepAwakeCommand command);
  // The channel closed: release without a log.
  void finish();
  bool holding() const { return handle_.has_value(); }

 private:
  platform::IdleInhibitor* inhibitor_;
  const std::atomic<std::uint64_t>& deadline_;
  std::optional<std::uint64_t> handle_;
};

// Body of the "voice-keepawake" thread: takes commands until every sender is
// gone. Without an inhibitor (no login manager) nothing is held.
void run_keepawake_thread(KeepAwakeReceiver receiver, std::shared_ptr<platform::IdleInhibitor> inhibitor = nullptr);

// Polls the screen recorder's meeting status and keeps the lease alive
// while it reports a call.
class MeetingPoll {
 public:
  // GET once, with a 3 s limit: a boolean "active" member of an object, or
  // not active.
  using Fetch = std::function<bool(const std::string& url)>;
  MeetingPoll(std::string url, Fetch fetch, std::function<void()> touch)
      : url_(std::move(url)), fetch_(std::move(fetch)), touch_(std::move(touch)) {}
  void tick();
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  Fetch fetch_;
  std::function<void()> touch_;
  bool previous_ = false;
};

// SCREENPIPE_URL unchanged when set (even empty), else the loopback
// default; every trailing "/" removed, then "/meetings/status".
std::string meeting_status_url(const std::optional<std::string>& base);
// Whether the body answers an active call.
bool meeting_active(long status, const std::string& body);

}  // namespace talvex::voice
