#include "commands/core/app_commands.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "commands/call.h"
#include "commands/core/device_identity.h"
#include "commands/dispatch.h"

namespace talvex::commands::core {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::outcome;

class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / "talvex-app-commands-test";
    fs::remove_all(root_);
    auto registry = std::make_shared<Registry>();
    ASSERT_TRUE(register_app_commands(*registry, {host_, random_}).ok());
    runtime::Builder b;
    b.invoke_handler(make_handler(registry));
    runtime::Context c;
    c.product_name = "Talvex";
    c.version = "0.1.253";
    c.identifier = "com.example.app-commands";
    c.data_root = root_;
    app_ = std::move(b.build(std::move(c))).value();
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  std::shared_ptr<platform::SimulatedHostInfo> host_ = std::make_shared<platform::SimulatedHostInfo>("desk.local");
  std::shared_ptr<platform::SimulatedRandom> random_ = std::make_shared<platform::SimulatedRandom>();
  std::unique_ptr<runtime::App> app_;
};

TEST_F(AppCommands, AnswerTheFixedTexts) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(outcome(call(*app_, "get_app_info")), R"(ok {"name":"Talvex-App","version":"0.1.195","authors":"you"})");
    EXPECT_EQ(outcome(call(*app_, "get_app_version")), R"(ok "0.1.195")");
  }
  EXPECT_EQ(outcome(call(*app_, "greet", nlohmann::json{{"name", "\"Zoë\""}})),
            R"(ok "Hello, \"Zoë\"! You've been greeted from C++!")");
}

TEST_F(AppCommands, DeviceIdentityUsesTheDataFolderAndThePackage) {
  // The first answer mints; reading the file back gives the same id.
  random_->queue(std::vector<std::uint8_t>(16, 0xAB));
  const std::string expected =
      R"(ok {"deviceId":"abababab-abab-4bab-abab-abababababab","deviceName":"desk","os":"macOS","appVersion":"0.1.253","appName":"Talvex"})";
  EXPECT_EQ(outcome(call(*app_, "get_device_identity")), expected);
  EXPECT_EQ(outcome(call(*app_, "get_device_identity")), expected);
  const fs::path file = *app_->paths().app_data_dir() / "device-identity.json";
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "{\n  \"device_id\": \"abababab-abab-4bab-abab-abababababab\"\n}");

  host_->set_failure("host name query failed");
  EXPECT_EQ(outcome(call(*app_, "get_device_identity")), "err host name query failed");
}

TEST_F(AppCommands, RestartAnswersNullAndAsksTheRuntime) {
  EXPECT_FALSE(app_->restart_requested());
  EXPECT_EQ(outcome(call(*app_, "restart_app")), "ok null");
  EXPECT_TRUE(app_->restart_requested());
}

TEST_F(AppCommands, SecureStorageIsNotRegisteredHere) {
  EXPECT_EQ(outcome(call(*app_, "secure_storage_get", nlohmann::json{{"key", "k"}})),
            "err secure_storage_get is not available yet");
}

}  // namespace
}  // namespace talvex::commands::core
