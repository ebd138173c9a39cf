#include "app/features.h"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/app.h"

namespace talvex::app {
namespace {

using ::testing::ElementsAre;
using Line = std::pair<std::string, std::string>;  // target, message

std::vector<Line> target_lines(const log::Capture& capture) {
  std::vector<Line> out;
  for (const auto& r : capture.records()) out.emplace_back(r.target, r.message);
  return out;
}

TEST(AppConfig, EnvironmentTable) {
  const struct {
    const char* app_env;
    const char* environment;
    std::array<bool, 5> switches;
  } cases[] = {
      {nullptr, "development", {true, false, false, false, false}},
      {"production", "production", {true, true, true, true, true}},
      {"Production", "development", {true, false, false, false, false}},
      {"prod", "development", {true, false, false, false, false}},
      {"", "development", {true, false, false, false, false}},
      {"development", "development", {true, false, false, false, false}},
      {"\xff", "development", {true, false, false, false, false}},
  };
  for (const auto& c : cases) {
    const AppConfig config = feature_config(c.app_env);
    EXPECT_EQ(config.environment, c.environment) << (c.app_env ? c.app_env : "<unset>");
    EXPECT_EQ(config.switches, c.switches) << (c.app_env ? c.app_env : "<unset>");
    EXPECT_EQ(config.app_name, "Talvex-App");
    EXPECT_EQ(config.version, "0.1.195");
  }
}

TEST(AppConfig, BaseConfigurationHasEverySwitchOn) {
  ::setenv("APP_ENV", "staging", 1);
  const AppConfig config = load_app_config();
  ::unsetenv("APP_ENV");
  EXPECT_EQ(config.environment, "staging");
  EXPECT_EQ(config.switches, (std::array<bool, 5>{true, true, true, true, true}));
}

TEST(Features, NormalStartLogsEveryLineInOrder) {
  auto secrets = std::make_shared<platform::SimulatedSecretStore>();
  log::Capture capture;
  runtime::Builder builder = initialize_features(runtime::Builder(), secrets);
  EXPECT_THAT(target_lines(capture),
              ElementsAre(Line{"talvex_lib", "Initializing feature: core"},
                          Line{"talvex_lib::features::core", "Initializing core feature for Talvex-App"},
                          Line{"talvex_lib", "Initializing feature: storage"},
                          Line{"talvex_lib::features::storage_feature", "Initializing storage feature for Talvex-App"},
                          Line{"talvex_lib::features::storage_feature", "Keyring access verified"},
                          Line{"talvex_lib", "Initializing feature: platform"},
                          Line{"talvex_lib::features::platform_feature", "Initializing platform feature for Talvex-App"},
                          Line{"talvex_lib::features::platform_feature::capture", "Capture subsystem initialized"},
                          Line{"talvex_lib::features::platform_feature::speaker", "Speaker subsystem initialized"},
                          Line{"talvex_lib::features::platform_feature", "Platform feature initialized successfully"},
                          Line{"talvex_lib", "Initializing feature: inngest"},
                          Line{"talvex_lib::features::inngest_feature", "Initializing Inngest feature..."},
                          Line{"talvex_lib::features::inngest_feature", "Inngest feature initialized successfully"},
                          Line{"talvex_lib", "Initializing feature: character"},
                          Line{"talvex_lib::features::character_feature",
                               "Character feature initialized (character card library, V2 and V3 cards)"}));
  // The handle is for the configuration's name and the account "test".
  EXPECT_THAT(secrets->opened(), ElementsAre(std::pair<std::string, std::string>{"Talvex-App", "test"}));
}

TEST(Features, KeyringFailureIsLoggedButTheFeatureSucceeds) {
  auto secrets = std::make_shared<platform::SimulatedSecretStore>();
  secrets->fail_with("no secret service");
  log::Capture capture;
  (void)initialize_features(runtime::Builder(), secrets);
  bool found = false;
  for (const auto& r : capture.records()) {
    if (r.message == "Keyring access check failed: no secret service") {
      found = true;
      EXPECT_EQ(r.level, log::Level::Error);
      EXPECT_EQ(r.target, "talvex_lib::features::storage_feature");
    }
    EXPECT_EQ(r.message.find("Failed to initialize feature"), std::string::npos);
    EXPECT_NE(r.message, "Keyring access verified");
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(capture.contains("Initializing feature: character"));
}

class FakeFeature final : public Feature {
 public:
  FakeFeature(std::string name, std::int32_t priority, bool enabled, Status result, std::vector<std::string>* calls)
      : name_(std::move(name)), priority_(priority), enabled_(enabled), result_(std::move(result)), calls_(calls) {}
  std::string name() const override { return name_; }
  std::int32_t priority() const override { return priority_; }
  bool is_enabled() const override { return enabled_; }
  Status initialize(const AppConfig&) override {
    calls_->push_back(name_);
    return result_;
  }
  Status cleanup() override {
    calls_->push_back("cleanup " + name_);
    return {};
  }

 private:
  std::string name_;
  std::int32_t priority_;
  bool enabled_;
  Status result_;
  std::vector<std::string>* calls_;
};

TEST(FeatureRegistry, SortsByPriorityStablyAndGoesOnAfterAFailure) {
  std::vector<std::string> calls;
  FeatureRegistry registry;
  auto add = [&](const char* name, int priority, bool enabled, Status result = {}) {
    registry.add(std::make_shared<FakeFeature>(name, priority, enabled, std::move(result), &calls));
  };
  add("late", 50, true);
  add("broken", 10, true, fail("disk on fire"));
  add("early", -5, true);
  add("tie-first", 20, true);
  add("off", 0, false);
  add("tie-second", 20, true);
  registry.sort();
  log::Capture capture;
  registry.initialize_all(feature_config(nullptr));

  EXPECT_THAT(calls, ElementsAre("early", "broken", "tie-first", "tie-second", "late"));
  EXPECT_THAT(capture.messages(),
              ElementsAre("Initializing feature: early", "Initializing feature: broken",
                          "Failed to initialize feature broken: disk on fire", "Initializing feature: tie-first",
                          "Initializing feature: tie-second", "Initializing feature: late"));
  EXPECT_EQ(capture.records()[2].level, log::Level::Error);
  EXPECT_EQ(capture.records()[2].target, "talvex_lib");
}

TEST(FeatureRegistry, DefaultFeaturesAreRegisteredWithTheirPriorities) {
  FeatureRegistry registry = default_features(std::make_shared<platform::SimulatedSecretStore>());
  std::vector<std::pair<std::string, int>> got;
  for (const auto& f : registry.features()) {
    got.emplace_back(f->name(), f->priority());
    EXPECT_TRUE(f->is_enabled()) << f->name();  // the inngest flag is off, yet it takes part
  }
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, int>{"core", 0}, std::pair<std::string, int>{"storage", 10},
                               std::pair<std::string, int>{"platform", 20}, std::pair<std::string, int>{"inngest", 50},
                               std::pair<std::string, int>{"character", 60}));
}

TEST(FeatureRegistry, CleanupLinesOfTheFeaturesThatLogThem) {
  FeatureRegistry registry = default_features(std::make_shared<platform::SimulatedSecretStore>());
  log::Capture capture;
  for (const auto& f : registry.features()) EXPECT_TRUE(f->cleanup().ok()) << f->name();
  EXPECT_THAT(capture.messages(), ElementsAre("Cleaning up core feature", "Cleaning up storage feature",
                                              "Cleaning up platform feature", "Cleaning up speaker subsystem..."));
}

}  // namespace
}  // namespace talvex::app
