#pragma once
// Whether the user has trusted this process to watch and drive input
// system-wide (asked without a prompt). The simulated trust is what tests and
// this platform use: it answers what it was set to.

#include <atomic>
#include <memory>

namespace talvex::platform {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  virtual bool is_process_trusted() const = 0;
};

class SimulatedAccessibility final : public AccessibilityTrust {
 public:
  explicit SimulatedAccessibility(bool trusted = true) : trusted_(trusted) {}
  bool is_process_trusted() const override { return trusted_.load(); }
  void set_trusted(bool trusted) { trusted_.store(trusted); }

 private:
  std::atomic<bool> trusted_;
};

// The process-wide trust source. This platform has no per-process trust for
// input, so it reports trusted.
std::shared_ptr<AccessibilityTrust> default_accessibility();

}  // namespace talvex::platform
