#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "island/island.h"
#include "runtime/app.h"
#include "runtime/test_support.h"

namespace talvex::island {
namespace {

std::vector<std::string>& handed() {
  static std::vector<std::string> texts;
  return texts;
}

void record_update(const char* text) { handed().push_back(text); }

class IslandCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    handed().clear();
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_island_commands(*registry, &record_update).ok());
    runtime::Builder builder;
    builder.invoke_handler(commands::make_handler(registry));
    runtime::Context context;
    context.identifier = "com.example.island-test";
    context.data_root = std::filesystem::temp_directory_path() / "talvex-island-test";
    app = std::move(builder.build(std::move(context))).value();
  }
  void TearDown() override { macos_island::island_active = false; }

  runtime::Answer update(nlohmann::json state) {
    nlohmann::json args = nlohmann::json::object();
    args["state"] = std::move(state);
    return runtime::test::invoke(*app, "island_update", args);
  }

  std::unique_ptr<runtime::App> app;
};

TEST_F(IslandCommands, UpdateReachesTheIslandOnlyWhileActive) {
  auto a = update({{"label", "x"}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(handed().empty());

  macos_island::island_active = true;
  EXPECT_EQ(update(nullptr).json, "null");
  EXPECT_EQ(update(nlohmann::json::parse(R"({"b": 1.50, "a": [true, "x\u0000y"]})")).json, "null");
  EXPECT_EQ(handed(), (std::vector<std::string>{"null", R"({"a":[true,"x\u0000y"],"b":1.5})"}));
}

TEST_F(IslandCommands, AMissingStateIsAnArgumentError) {
  macos_island::island_active = true;
  auto a = runtime::test::invoke(*app, "island_update", nlohmann::json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(handed().empty());
}

}  // namespace
}  // namespace talvex::island
