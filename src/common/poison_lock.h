#pragma once
// A mutex-guarded value that remembers when an exception escaped while it was
// held. Later takers get an error instead of possibly half-updated data; the
// owners answer it with their fixed "... poisoned" texts.

#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace talvex {

template <typename T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(PoisonLock& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    ~Guard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  // The guard, or nullopt when an earlier holder failed while holding it.
  std::optional<Guard> lock() {
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }
  // Takes the lock even when poisoned (for owners that recover).
  Guard lock_ignoring_poison() { return Guard(*this); }
  bool is_poisoned() const {
    std::lock_guard l(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// The read-write form: many readers or one writer. Only a writer that fails
// while holding it poisons it; a failing reader cannot have changed the value.
template <typename T>
class PoisonSharedLock {
 public:
  class ReadGuard {
   public:
    explicit ReadGuard(const PoisonSharedLock& owner) : owner_(&owner), lock_(owner.mutex_) {}
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    const PoisonSharedLock* owner_;
    std::shared_lock<std::shared_mutex> lock_;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(PoisonSharedLock& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    WriteGuard(WriteGuard&& other) noexcept = default;
    ~WriteGuard() {
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    PoisonSharedLock* owner_;
    std::unique_lock<std::shared_mutex> lock_;
    int exceptions_;
  };

  PoisonSharedLock() = default;
  explicit PoisonSharedLock(T value) : value_(std::move(value)) {}

  // nullopt when an earlier writer failed while holding the lock.
  std::optional<ReadGuard> read() const {
    ReadGuard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<ReadGuard>(std::move(guard));
  }
  std::optional<WriteGuard> write() {
    WriteGuard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<WriteGuard>(std::move(guard));
  }
  bool is_poisoned() const {
    std::shared_lock l(mutex_);
    return poisoned_;
  }

 private:
  mutable std::shared_mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace talvex
