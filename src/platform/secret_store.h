#pragma once
// The system's secret service, as far as the program uses it: an entry is
// one secret under (service, account). Forming an entry handle checks the
// pair without touching the stored secret; a handle then sets, reads or
// deletes that one secret. "No such entry" is an ordinary outcome, told
// apart from failures. Failure texts are the descriptions below.
//
// Backends: the Secret Service over D-Bus (libsecret) for the program, and
// an in-memory store for tests. There is no plaintext fallback.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

// Descriptions of secret-service failures.
namespace secret_error {
inline constexpr std::string_view kBadEncoding = "Data is not UTF-8 encoded";
std::string platform_failure(std::string_view detail);
std::string no_storage_access(std::string_view detail);
std::string too_long(std::string_view attribute, std::size_t limit);
std::string invalid(std::string_view attribute, std::string_view reason);
std::string ambiguous(std::size_t count, std::string_view entries);
}  // namespace secret_error

// Refuses attributes no backend can store faithfully: empty ones, ones with
// a NUL character and ones that are not valid UTF-8.
Status check_entry_attributes(std::string_view service, std::string_view account);

class SecretEntry {
 public:
  virtual ~SecretEntry() = default;
  // Creates the entry or replaces its secret.
  virtual Status set_secret(std::string_view secret) = 0;
  // The stored bytes; nullopt when there is no such entry.
  virtual Result<std::optional<std::string>> get_secret() = 0;
  // True when an entry was deleted, false when there was none.
  virtual Result<bool> delete_secret() = 0;

  // The secret as text: get_secret, failing with kBadEncoding when the
  // stored bytes are not valid UTF-8.
  Result<std::optional<std::string>> get_password();
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // A handle for the entry (service, account); fails with the service's
  // description when the pair is refused.
  virtual Result<std::unique_ptr<SecretEntry>> entry(std::string_view service, std::string_view account) = 0;

  // Only forms the handle (the start-up check).
  Status open_entry(std::string_view service, std::string_view account);
};

// In-memory store for tests: secrets live in this object only. Records what
// was opened and can be told to fail. Thread-safe.
class SimulatedSecretStore final : public SecretStore {
 public:
  Result<std::unique_ptr<SecretEntry>> entry(std::string_view service, std::string_view account) override;

  // Every later entry()/open_entry fails with `error` (none: succeeds again).
  void fail_with(std::optional<std::string> error);
  // Every later set, read and delete fails with `error` (none: succeeds).
  void fail_operations_with(std::optional<std::string> error);
  std::vector<std::pair<std::string, std::string>> opened() const;

  // Direct access, as another program writing the same entry would have.
  void put_raw(std::string service, std::string account, std::string bytes);
  std::optional<std::string> raw(const std::string& service, const std::string& account) const;
  std::size_t size() const;

 private:
  class Entry;
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::optional<std::string> operation_failure_;
  std::vector<Key> opened_;
  std::map<Key, std::string> secrets_;
};

// The Secret Service on the session bus (org.freedesktop.secrets), reached
// through libsecret. Operations fail with a description when no service is
// reachable.
std::shared_ptr<SecretStore> make_secret_service_store();

// The store the program uses: the Secret Service.
std::shared_ptr<SecretStore> default_secret_store();

}  // namespace talvex::platform
