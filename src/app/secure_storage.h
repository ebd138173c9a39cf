#pragma once
// The web UI's secrets, one secret-service entry per key under one fixed
// service name. The bodies of the five secure_storage_* commands: answers
// are what the page receives (null, a text, a boolean, an array), failures
// the command's error text. The key is logged, the value never.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/secret_store.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::app {

inline constexpr std::string_view kSecureStorageService = "ravor-udidez-arovora2";

class SecureStorage {
 public:
  explicit SecureStorage(std::shared_ptr<platform::SecretStore> store, std::string service = std::string(kSecureStorageService));

  Status save(const std::string& key, const std::string& value);    // secure_storage_save → null
  Result<nlohmann::json> get(const std::string& key);               // secure_storage_get → text or null
  Status remove(const std::string& key);                            // secure_storage_remove → null
  Result<bool> exists(const std::string& key);                      // secure_storage_exists
  nlohmann::json keys_with_prefix(const std::string& prefix);       // secure_storage_keys_with_prefix → []

 private:
  Result<std::unique_ptr<platform::SecretEntry>> entry(const std::string& key);

  std::shared_ptr<platform::SecretStore> store_;
  std::string service_;
};

// The five synchronous secure_storage_* commands, over one store.
Status register_secure_storage_commands(commands::Registry& registry,
                                        std::shared_ptr<platform::SecretStore> store = platform::default_secret_store());

}  // namespace talvex::app
