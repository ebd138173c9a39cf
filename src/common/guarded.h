#pragma once
// A value behind its own lock, for state slots that tasks share. `with`
// takes the lock exclusively; `with_shared` takes a read lock when the mutex
// is a std::shared_mutex.

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace talvex {

template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <typename F>
  decltype(auto) with(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  template <typename F>
    requires std::is_same_v<Mutex, std::shared_mutex>
  decltype(auto) with_shared(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }

  // A copy taken under the lock.
  T get() const {
    if constexpr (std::is_same_v<Mutex, std::shared_mutex>) {
      std::shared_lock lock(mutex_);
      return value_;
    } else {
      std::unique_lock lock(mutex_);
      return value_;
    }
  }

 private:
  mutable Mutex mutex_;
  T value_{};
};

// An async-style lock that guards nothing and only serialises its holders.
using Serializer = std::mutex;

}  // namespace talvex
