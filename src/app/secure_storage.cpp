#include "app/secure_storage.h"

#include "commands/later.h"
#include "commands/registry.h"
#include "common/log.h"

namespace talvex::app {
namespace {
constexpr const char* kSecureStorageTarget = "talvex_lib::features::storage_feature";
}  // namespace

SecureStorage::SecureStorage(std::shared_ptr<platform::SecretStore> store, std::string service)
    : store_(std::move(store)), service_(std::move(service)) {}

Result<std::unique_ptr<platform::SecretEntry>> SecureStorage::entry(const std::string& key) {
  if (!store_) return fail("Failed to create keyring entry: no secret service is available");
  auto handle = store_->entry(service_, key);
  if (!handle.ok()) return fail("Failed to create keyring entry: " + handle.error());
  return handle;
}

Status SecureStorage::save(const std::string& key, const std::string& value) {
  log::info(kSecureStorageTarget, "Saving to secure storage: key={}", key);
  TALVEX_TRY_ASSIGN(auto handle, entry(key));
  if (auto s = handle->set_secret(value); !s.ok()) return fail("Failed to save to secure storage: " + s.error());
  log::info(kSecureStorageTarget, "Successfully saved to secure storage");
  return {};
}

Result<nlohmann::json> SecureStorage::get(const std::string& key) {
  log::info(kSecureStorageTarget, "Getting from secure storage: key={}", key);
  TALVEX_TRY_ASSIGN(auto handle, entry(key));
  auto secret = handle->get_password();
  if (!secret.ok()) return fail("Failed to get from secure storage: " + secret.error());
  if (!*secret) {
    log::info(kSecureStorageTarget, "Key not found in secure storage");
    return nlohmann::json(nullptr);
  }
  log::info(kSecureStorageTarget, "Successfully retrieved from secure storage");
  return nlohmann::json(std::move(**secret));
}

Status SecureStorage::remove(const std::string& key) {
  log::info(kSecureStorageTarget, "Removing from secure storage: key={}", key);
  TALVEX_TRY_ASSIGN(auto handle, entry(key));
  auto deleted = handle->delete_secret();
  if (!deleted.ok()) return fail("Failed to remove from secure storage: " + deleted.error());
  if (*deleted) {
    log::info(kSecureStorageTarget, "Successfully removed from secure storage");
  } else {
    log::info(kSecureStorageTarget, "Key not found in secure storage (already removed)");
  }
  return {};
}

Result<bool> SecureStorage::exists(const std::string& key) {
  log::info(kSecureStorageTarget, "Checking if key exists in secure storage: key={}", key);
  TALVEX_TRY_ASSIGN(auto handle, entry(key));
  auto secret = handle->get_password();
  if (!secret.ok()) return fail("Failed to check secure storage: " + secret.error());
  return secret->has_value();
}

nlohmann::json SecureStorage::keys_with_prefix(const std::string& prefix) {
  // No index of keys is kept and the service is not asked.
  log::info(kSecureStorageTarget, "Listing keys with prefix: {}", prefix);
  return nlohmann::json::array();
}

Status register_secure_storage_commands(commands::Registry& registry, std::shared_ptr<platform::SecretStore> store) {
  namespace arg = commands::arg;
  auto storage = std::make_shared<SecureStorage>(std::move(store));
  // The keyring may prompt (to unlock a collection) for as long as the person
  // takes: its calls never run on the main thread.
  TALVEX_TRY(commands::register_sync_off_main(
      registry, "secure_storage_save",
      [storage](const std::string& key, const std::string& value) { return storage->save(key, value); },
      arg::text("key"), arg::text("value")));
  TALVEX_TRY(commands::register_sync_off_main(
      registry, "secure_storage_get", [storage](const std::string& key) { return storage->get(key); },
      arg::text("key")));
  TALVEX_TRY(commands::register_sync_off_main(
      registry, "secure_storage_remove", [storage](const std::string& key) { return storage->remove(key); },
      arg::text("key")));
  TALVEX_TRY(commands::register_sync_off_main(
      registry, "secure_storage_exists", [storage](const std::string& key) { return storage->exists(key); },
      arg::text("key")));
  TALVEX_TRY(registry.sync(
      "secure_storage_keys_with_prefix",
      [storage](const std::string& prefix) { return storage->keys_with_prefix(prefix); }, arg::text("prefix")));
  return {};
}

}  // namespace talvex::app
