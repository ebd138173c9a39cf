#include "context/permissions.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "context/application_context.h"
#include "runtime/test_support.h"

namespace talvex::context {
namespace {

AccessDecision local(std::string_view key, std::string_view window = "main", std::string_view webview = "main") {
  return check_access(permission_set(), AccessRequest{key, window, webview, true, "talvex://localhost/"});
}

TEST(Permissions, AdmitsGrantedKeysFromLocalPagesInAnyWindow) {
  for (const char* window : {"main", "dashboard", "visual-overlay-1", ""}) {
    EXPECT_TRUE(local("plugin:window|start_dragging", window, "anything").admitted) << window;
  }
  for (const char* key : {"plugin:window|set_fullscreen", "plugin:webview|create_webview", "plugin:shell|execute",
                          "plugin:global-shortcut|register_all", "plugin:window|create", "get_app_info", "plugin:nope|x"}) {
    const auto d = local(key);
    EXPECT_FALSE(d.admitted) << key;
    EXPECT_EQ(d.error, std::string(key) + " not allowed");
  }
  const auto remote = check_access(permission_set(), AccessRequest{"plugin:window|start_dragging", "main", "main", false,
                                                                   "https://evil.example/"});
  EXPECT_FALSE(remote.admitted);
  EXPECT_TRUE(local("plugin:notification|notify").admitted);
  EXPECT_TRUE(local("plugin:macos-permissions|check_camera_permission").admitted);
  // The page creates the character stage window itself.
  EXPECT_TRUE(local("plugin:webview|create_webview_window").admitted);
}

TEST(Permissions, ScopesTravelWithAdmittedCalls) {
  const auto fetch = local("plugin:http|fetch");
  ASSERT_TRUE(fetch.admitted);
  EXPECT_EQ(fetch.allow, (std::vector<std::string_view>{R"({"url":"http://**"})", R"({"url":"https://**"})"}));
  EXPECT_TRUE(fetch.deny.empty());
  EXPECT_TRUE(fetch.global_allow.empty());

  const std::vector<std::string_view> opener{R"({"url":"mailto:*"})", R"({"url":"tel:*"})", R"({"url":"http://*"})",
                                             R"({"url":"https://*"})"};
  for (const char* key : {"plugin:opener|open_url", "plugin:opener|open_path"}) {
    const auto d = local(key);
    ASSERT_TRUE(d.admitted);
    EXPECT_TRUE(d.allow.empty()) << key;
    EXPECT_EQ(d.global_allow, opener) << key;
  }
  EXPECT_TRUE(local("plugin:shell|open").allow.empty());
}

TEST(Permissions, TotalsOfTheSet) {
  const auto& set = permission_set();
  EXPECT_EQ(set.grants.allowed.size(), 156u);
  std::size_t grants = 0, ones = 0, twos = 0, threes = 0;
  for (const auto& key : set.grants.allowed) {
    grants += key.grants.size();
    ones += key.grants.size() == 1;
    twos += key.grants.size() == 2;
    threes += key.grants.size() == 3;
    EXPECT_TRUE(key.key.starts_with("plugin:")) << key.key;
  }
  EXPECT_EQ(grants, 216u);
  EXPECT_EQ(ones, 98u);
  EXPECT_EQ(twos, 56u);
  EXPECT_EQ(threes, 2u);
  EXPECT_TRUE(set.grants.denied.empty());
  EXPECT_EQ(set.grants.command_scopes.size(), 4u);
  EXPECT_FALSE(set.grants.app_permissions);
  ASSERT_EQ(set.manifests.size(), 20u);
  std::size_t permissions = 0;
  for (const auto& m : set.manifests) {
    permissions += m.permissions.size();
    ASSERT_NE(m.default_group, nullptr) << m.key;
  }
  EXPECT_EQ(permissions, 435u);
  EXPECT_TRUE(std::is_sorted(set.grants.allowed.begin(), set.grants.allowed.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
  const auto window = std::find_if(set.manifests.begin(), set.manifests.end(), [](const auto& m) { return m.key == "core:window"; });
  EXPECT_EQ(window->default_group->members.size(), 26u);
  EXPECT_EQ(window->default_group->members[0], "allow-get-all-windows");
}

// A plugin that records what reached it.
class RecordingPlugin final : public runtime::Plugin {
 public:
  std::string name() const override { return "opener"; }
  bool handle(const std::string& command, runtime::Invocation&& inv, const runtime::PluginScopes& scopes) override {
    if (command != "open_url") return false;
    inv.resolver.resolve(nlohmann::json{{"global", scopes.global_allow.size()}});
    return true;
  }
};

TEST(PluginRouter, ChecksThenRoutesToTheNamedPlugin) {
  auto rc = to_runtime_context(*make_application_context());
  rc.data_root = std::filesystem::temp_directory_path() / "talvex-router-test";
  runtime::Builder b;
  b.plugin(std::make_shared<RecordingPlugin>());
  auto app = std::move(b.build(std::move(rc))).value();
  EXPECT_EQ(runtime::test::invoke(*app, "plugin:opener|open_url").json, R"({"global":4})");
  EXPECT_EQ(runtime::test::invoke(*app, "plugin:opener|open_path").json, "\"command open_path not found on plugin opener\"");
  EXPECT_EQ(runtime::test::invoke(*app, "plugin:shell|execute").json, "\"plugin:shell|execute not allowed\"");
  EXPECT_EQ(runtime::test::invoke(*app, "plugin:notification|notify").json, "\"plugin notification not found\"");
}

}  // namespace
}  // namespace talvex::context
