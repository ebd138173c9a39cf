#pragma once
// The system's secret service, as far as the program uses it. For now only
// the start-up check that an entry handle can be made; reading, writing and
// deleting come with secure storage.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Makes a handle for the entry (service, account) without touching the
  // stored secret; fails with the service's error text.
  virtual Status open_entry(std::string_view service, std::string_view account) = 0;
};

// In-process stand-in: accepts any non-empty service and account, records
// what was opened, and can be told to fail.
class SimulatedSecretStore final : public SecretStore {
 public:
  Status open_entry(std::string_view service, std::string_view account) override;

  // Every later open_entry fails with `error` (none: succeeds again).
  void fail_with(std::optional<std::string> error);
  std::vector<std::pair<std::string, std::string>> opened() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::pair<std::string, std::string>> opened_;
};

// The store the program uses.
std::shared_ptr<SecretStore> default_secret_store();

}  // namespace talvex::platform
