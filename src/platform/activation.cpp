#include "platform/activation.h"

namespace talvex::platform {

Status RecordedActivation::set_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  calls_.push_back(policy == ActivationPolicy::Regular ? "policy:Regular" : "policy:Accessory");
  if (policy_failure_) return fail(*policy_failure_);
  policy_ = policy;
  return {};
}

Status RecordedActivation::set_dock_visible(bool visible) {
  std::lock_guard lock(mutex_);
  calls_.push_back(visible ? "dock:true" : "dock:false");
  if (dock_failure_) return fail(*dock_failure_);
  dock_visible_ = visible;
  return {};
}

std::optional<ActivationPolicy> RecordedActivation::policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

std::optional<bool> RecordedActivation::dock_visible() const {
  std::lock_guard lock(mutex_);
  return dock_visible_;
}

std::vector<std::string> RecordedActivation::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordedActivation::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void RecordedActivation::fail_policy(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  policy_failure_ = std::move(error);
}

void RecordedActivation::fail_dock(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  dock_failure_ = std::move(error);
}

}  // namespace talvex::platform
