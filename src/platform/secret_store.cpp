#include "platform/secret_store.h"

namespace talvex::platform {

Status SimulatedSecretStore::open_entry(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (service.empty() || account.empty()) return fail("Invalid argument: the service and the account must not be empty");
  opened_.emplace_back(service, account);
  return {};
}

void SimulatedSecretStore::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<std::pair<std::string, std::string>> SimulatedSecretStore::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::shared_ptr<SecretStore> default_secret_store() {
  // Until the real secret-service backend lands, handles are made in-process.
  return std::make_shared<SimulatedSecretStore>();
}

}  // namespace talvex::platform
