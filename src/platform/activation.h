#pragma once
// The application's activation policy and its Dock icon. This desktop has
// neither an activation policy nor a Dock, so both are recorded only; the
// recording is also what tests drive (each call can be made to fail).

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

enum class ActivationPolicy { Regular = 0, Accessory = 1 };

class Activation {
 public:
  virtual ~Activation() = default;
  virtual Status set_policy(ActivationPolicy policy) = 0;
  virtual Status set_dock_visible(bool visible) = 0;
};

class RecordedActivation final : public Activation {
 public:
  Status set_policy(ActivationPolicy policy) override;
  Status set_dock_visible(bool visible) override;

  std::optional<ActivationPolicy> policy() const;
  std::optional<bool> dock_visible() const;
  // "policy:Accessory", "dock:false", ... in call order (failed calls too).
  std::vector<std::string> calls() const;
  void clear_calls();
  // Later calls of that kind fail with `error` until cleared with nullopt.
  void fail_policy(std::optional<std::string> error);
  void fail_dock(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::optional<ActivationPolicy> policy_;
  std::optional<bool> dock_visible_;
  std::vector<std::string> calls_;
  std::optional<std::string> policy_failure_;
  std::optional<std::string> dock_failure_;
};

}  // namespace talvex::platform
