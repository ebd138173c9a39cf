#pragma once
// Keeping the machine from suspending while its user is idle (not a sleep
// the user asks for, and not the screen going dark): acquire hands back a
// handle to release, or the error text.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

class IdleInhibitor {
 public:
  virtual ~IdleInhibitor() = default;
  virtual Result<std::uint64_t> acquire(const std::string& why) = 0;
  virtual void release(std::uint64_t handle) = 0;
};

// Records "acquire <handle>" and "release <handle>"; acquiring can be made
// to fail.
class SimulatedIdleInhibitor final : public IdleInhibitor {
 public:
  Result<std::uint64_t> acquire(const std::string& why) override;
  void release(std::uint64_t handle) override;
  void fail_acquire(std::optional<std::string> error);
  std::vector<std::string> log() const;
  // Handles acquired and not yet released.
  std::size_t held() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::optional<std::string> failure_;
  std::uint64_t next_ = 1;
  std::size_t held_ = 0;
};

// The login manager's idle inhibitor ("idle" lock, mode "block") on the
// system bus, or on the bus at `address` when given. Null when the bus
// cannot be reached.
std::unique_ptr<IdleInhibitor> make_login_idle_inhibitor(const std::string& address = {});

}  // namespace talvex::platform
