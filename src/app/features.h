#pragma once
// Start-up features: run once, in priority order, while the application is
// being assembled and before it exists. A failing feature is logged and
// passed over; start-up never stops because of one.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/secret_store.h"

namespace talvex::runtime {
class Builder;
}

namespace talvex::app {

inline constexpr const char* kFeatureAppName = "Talvex-App";
inline constexpr const char* kFeatureVersion = "0.1.195";

struct AppConfig {
  std::string environment;  // "production" or "development"
  std::string app_name;
  std::string version;
  std::array<bool, 5> switches{};
};

// The base configuration: environment from APP_ENV ("development" when unset
// or not valid UTF-8), the fixed name and version, every switch on.
AppConfig load_app_config();
// The configuration the features see: "production" (exactly) keeps every
// switch on; anything else is "development" with only the first switch on.
AppConfig feature_config(const char* app_env);

class Feature {
 public:
  virtual ~Feature() = default;
  virtual std::string name() const = 0;
  virtual std::int32_t priority() const = 0;
  virtual bool is_enabled() const = 0;
  virtual Status initialize(const AppConfig& config) = 0;
  virtual Status cleanup() = 0;
};

class FeatureRegistry {
 public:
  void add(std::shared_ptr<Feature> feature) { features_.push_back(std::move(feature)); }
  // Ascending priority; equal priorities keep their registration order.
  void sort();
  // Initialises every enabled feature in order; failures are logged only.
  void initialize_all(const AppConfig& config) const;
  const std::vector<std::shared_ptr<Feature>>& features() const { return features_; }

 private:
  std::vector<std::shared_ptr<Feature>> features_;
};

// The five features in registration order, each with its flag at creation.
FeatureRegistry default_features(std::shared_ptr<platform::SecretStore> secrets);

// Runs the whole pass and hands the builder back unchanged.
runtime::Builder initialize_features(runtime::Builder builder,
                                     std::shared_ptr<platform::SecretStore> secrets = platform::default_secret_store());

}  // namespace talvex::app
