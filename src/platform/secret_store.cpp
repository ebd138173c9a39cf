#include "platform/secret_store.h"

#include <fmt/format.h>

#include "common/unicode.h"

namespace talvex::platform {

namespace secret_error {
std::string platform_failure(std::string_view detail) { return fmt::format("Platform secure storage failure: {}", detail); }
std::string no_storage_access(std::string_view detail) {
  return fmt::format("Couldn't access platform secure storage: {}", detail);
}
std::string too_long(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}
std::string invalid(std::string_view attribute, std::string_view reason) {
  return fmt::format("Attribute {} is invalid: {}", attribute, reason);
}
std::string ambiguous(std::size_t count, std::string_view entries) {
  return fmt::format("Entry is matched by {} credentials: {}", count, entries);
}
}  // namespace secret_error

namespace {

Status check_attribute(std::string_view name, std::string_view value) {
  if (value.empty()) return fail(secret_error::invalid(name, "empty"));
  // The bus carries attributes as C strings: a NUL would cut the value and
  // name another entry.
  if (value.find('\0') != std::string_view::npos) return fail(secret_error::invalid(name, "contains a NUL character"));
  if (!unicode::is_valid_utf8(value)) return fail(secret_error::invalid(name, "not valid UTF-8"));
  return {};
}

}  // namespace

Status check_entry_attributes(std::string_view service, std::string_view account) {
  TALVEX_TRY(check_attribute("service", service));
  TALVEX_TRY(check_attribute("account", account));
  return {};
}

Result<std::optional<std::string>> SecretEntry::get_password() {
  auto bytes = get_secret();
  if (!bytes.ok()) return bytes;
  if (*bytes && !unicode::is_valid_utf8(**bytes)) return fail(std::string(secret_error::kBadEncoding));
  return bytes;
}

Status SecretStore::open_entry(std::string_view service, std::string_view account) {
  auto handle = entry(service, account);
  if (!handle.ok()) return fail(std::move(handle).error());
  return {};
}

class SimulatedSecretStore::Entry final : public SecretEntry {
 public:
  Entry(SimulatedSecretStore& store, Key key) : store_(store), key_(std::move(key)) {}

  Status set_secret(std::string_view secret) override {
    std::lock_guard lock(store_.mutex_);
    if (store_.operation_failure_) return fail(*store_.operation_failure_);
    store_.secrets_[key_] = std::string(secret);
    return {};
  }

  Result<std::optional<std::string>> get_secret() override {
    std::lock_guard lock(store_.mutex_);
    if (store_.operation_failure_) return fail(*store_.operation_failure_);
    const auto it = store_.secrets_.find(key_);
    if (it == store_.secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Result<bool> delete_secret() override {
    std::lock_guard lock(store_.mutex_);
    if (store_.operation_failure_) return fail(*store_.operation_failure_);
    return store_.secrets_.erase(key_) != 0;
  }

 private:
  SimulatedSecretStore& store_;
  Key key_;
};

Result<std::unique_ptr<SecretEntry>> SimulatedSecretStore::entry(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  TALVEX_TRY(check_entry_attributes(service, account));
  Key key{std::string(service), std::string(account)};
  opened_.push_back(key);
  return std::unique_ptr<SecretEntry>(std::make_unique<Entry>(*this, std::move(key)));
}

void SimulatedSecretStore::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void SimulatedSecretStore::fail_operations_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  operation_failure_ = std::move(error);
}

std::vector<std::pair<std::string, std::string>> SimulatedSecretStore::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void SimulatedSecretStore::put_raw(std::string service, std::string account, std::string bytes) {
  std::lock_guard lock(mutex_);
  secrets_[{std::move(service), std::move(account)}] = std::move(bytes);
}

std::optional<std::string> SimulatedSecretStore::raw(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  const auto it = secrets_.find({service, account});
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

std::size_t SimulatedSecretStore::size() const {
  std::lock_guard lock(mutex_);
  return secrets_.size();
}

std::shared_ptr<SecretStore> default_secret_store() { return make_secret_service_store(); }

}  // namespace talvex::platform
