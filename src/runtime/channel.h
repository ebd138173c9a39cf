#pragma once
// An unbounded first-in-first-out channel between threads: any number of
// senders, one receiver. A send fails once the receiver is gone; the
// receiver sees "closed" once every sender is gone and the queue is empty.
// A receive with a time-out tells "nothing yet" apart from "closed".

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace talvex::runtime {

template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      core_ = other.core_;
      attach();
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }
  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      --core_->senders;
    }
    core_->ready.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// What a receive with a time-out found.
enum class RecvStatus { Value, Timeout, Closed };

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; nullopt once closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take(lock);
  }
  // Waits at most `timeout`.
  RecvStatus recv_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
    std::unique_lock lock(core_->mutex);
    if (!core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; })) {
      return RecvStatus::Timeout;
    }
    out = take(lock);
    return out ? RecvStatus::Value : RecvStatus::Closed;
  }
  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return take(lock);
  }
  // Refuses further sends; what is queued can still be read.
  void close() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

// A one-way switch that threads wait on: once raised it stays raised.
class StopSignal {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
  }
  // True when raised within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return raised_; });
  }
  void wait() const {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return raised_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace talvex::runtime
