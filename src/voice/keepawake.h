#pragma once
// The keep-awake command channel: the lease operations send through the
// process-wide sender, the "voice-keepawake" thread takes the commands in
// order and holds the idle-sleep assertion from an acquire to the next
// release.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

// Body of the "voice-keepawake" thread: takes commands until every sender is
// gone. Holding the assertion comes with the voice companion.
inline void run_keepawake_thread(KeepAwakeReceiver receiver) {
  bool held = false;
  while (auto command = receiver.receive()) held = *command == KeepAwakeCommand::Acquire;
  (void)held;
}

}  // namespace talvex::voice
