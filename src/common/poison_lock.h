#pragma once
// A mutex-guarded value that remembers when an exception escaped while it was
// held. Later takers get an error instead of possibly half-updated data; the
// owners answer it with their fixed "... poisoned" texts.

#include <exception>
#include <mutex>
#include <optional>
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

}  // namespace talvex
