#pragma once
// Process-wide managed states, one instance per type, handed out by type as
// shared references valid for the life of the application.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace talvex::runtime {

class StateRegistry {
 public:
  // Registers the value; when the type is already present the first value is
  // kept and false is returned.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    const auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template <typename T>
  bool contains() const {
    return try_state<T>() != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace talvex::runtime
