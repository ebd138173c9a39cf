#include "app/features.h"

#include <algorithm>
#include <cstdlib>

#include "characters/character_feature.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/app.h"
#include "speech/platform_feature.h"

namespace talvex::app {
namespace {

constexpr const char* kFeaturesTarget = "talvex_lib";
constexpr const char* kCoreTarget = "talvex_lib::features::core";
constexpr const char* kStorageTarget = "talvex_lib::features::storage_feature";
constexpr const char* kInngestTarget = "talvex_lib::features::inngest_feature";

std::string environment_name(const char* app_env) {
  if (app_env == nullptr || !unicode::is_valid_utf8(app_env)) return "development";
  return app_env;
}

class CoreFeature final : public Feature {
 public:
  explicit CoreFeature(bool enabled) : enabled_(enabled) {}
  std::string name() const override { return "core"; }
  std::int32_t priority() const override { return 0; }
  bool is_enabled() const override { return enabled_; }
  Status initialize(const AppConfig& config) override {
    log::info(kCoreTarget, "Initializing core feature for {}", config.app_name);
    return {};
  }
  Status cleanup() override {
    log::info(kCoreTarget, "Cleaning up core feature");
    return {};
  }

 private:
  bool enabled_;
};

class StorageFeature final : public Feature {
 public:
  StorageFeature(bool enabled, std::shared_ptr<platform::SecretStore> secrets)
      : enabled_(enabled), secrets_(std::move(secrets)) {}
  std::string name() const override { return "storage"; }
  std::int32_t priority() const override { return 10; }
  bool is_enabled() const override { return enabled_; }
  Status initialize(const AppConfig& config) override {
    if (!enabled_) {
      log::info(kStorageTarget, "Storage feature is disabled");
      return {};
    }
    log::info(kStorageTarget, "Initializing storage feature for {}", config.app_name);
    // Only that a handle can be made: nothing is read, written or deleted.
    Status status = secrets_ ? secrets_->open_entry(config.app_name, "test") : fail("no secret store");
    if (status.ok()) {
      log::info(kStorageTarget, "Keyring access verified");
    } else {
      log::error(kStorageTarget, "Keyring access check failed: {}", status.error());
    }
    return {};
  }
  Status cleanup() override {
    log::info(kStorageTarget, "Cleaning up storage feature");
    return {};
  }

 private:
  bool enabled_;
  std::shared_ptr<platform::SecretStore> secrets_;
};

class PlatformFeature final : public Feature {
 public:
  explicit PlatformFeature(bool enabled) : enabled_(enabled) {}
  std::string name() const override { return "platform"; }
  std::int32_t priority() const override { return 20; }
  bool is_enabled() const override { return enabled_; }
  Status initialize(const AppConfig& config) override {
    return speech::init_platform_feature(enabled_, config.app_name);
  }
  Status cleanup() override { return speech::cleanup_platform_feature(); }

 private:
  bool enabled_;
};

// Its flag means "already initialised", so it always takes part.
class InngestFeature final : public Feature {
 public:
  explicit InngestFeature(bool initialized) : initialized_(initialized) {}
  std::string name() const override { return "inngest"; }
  std::int32_t priority() const override { return 50; }
  bool is_enabled() const override { return true; }
  Status initialize(const AppConfig&) override {
    if (initialized_) return {};
    log::info(kInngestTarget, "Initializing Inngest feature...");
    log::info(kInngestTarget, "Inngest feature initialized successfully");
    return {};
  }
  Status cleanup() override { return {}; }

 private:
  bool initialized_;
};

class CharacterFeature final : public Feature {
 public:
  explicit CharacterFeature(bool enabled) : enabled_(enabled) {}
  std::string name() const override { return "character"; }
  std::int32_t priority() const override { return 60; }
  bool is_enabled() const override { return enabled_; }
  Status initialize(const AppConfig&) override { return characters::init_character_feature(); }
  Status cleanup() override { return {}; }

 private:
  bool enabled_;
};

}  // namespace

AppConfig load_app_config() {
  AppConfig config;
  config.environment = environment_name(std::getenv("APP_ENV"));
  config.app_name = kFeatureAppName;
  config.version = kFeatureVersion;
  config.switches = {true, true, true, true, true};
  return config;
}

AppConfig feature_config(const char* app_env) {
  const AppConfig base = load_app_config();
  AppConfig config;
  config.app_name = base.app_name;
  config.version = base.version;
  const std::string name = environment_name(app_env);
  if (name == "production") {
    config.environment = name;
    config.switches = {true, true, true, true, name != "development"};
  } else {
    config.environment = "development";
    config.switches = {true, false, false, false, false};
  }
  return config;
}

void FeatureRegistry::sort() {
  std::stable_sort(features_.begin(), features_.end(),
                   [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
}

void FeatureRegistry::initialize_all(const AppConfig& config) const {
  for (const auto& feature : features_) {
    if (!feature->is_enabled()) continue;
    const std::string name = feature->name();
    log::info(kFeaturesTarget, "Initializing feature: {}", name);
    if (auto status = feature->initialize(config); !status.ok()) {
      log::error(kFeaturesTarget, "Failed to initialize feature {}: {}", name, status.error());
    }
  }
}

FeatureRegistry default_features(std::shared_ptr<platform::SecretStore> secrets) {
  FeatureRegistry registry;
  registry.add(std::make_shared<CoreFeature>(true));
  registry.add(std::make_shared<StorageFeature>(true, std::move(secrets)));
  registry.add(std::make_shared<PlatformFeature>(true));
  registry.add(std::make_shared<InngestFeature>(false));
  registry.add(std::make_shared<CharacterFeature>(true));
  return registry;
}

runtime::Builder initialize_features(runtime::Builder builder, std::shared_ptr<platform::SecretStore> secrets) {
  FeatureRegistry registry = default_features(std::move(secrets));
  registry.sort();
  registry.initialize_all(feature_config(std::getenv("APP_ENV")));
  return builder;
}

}  // namespace talvex::app
