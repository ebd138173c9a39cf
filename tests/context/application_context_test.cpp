#include "context/application_context.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "context/asset_store.h"
#include "context/permissions.h"

namespace talvex::context {
namespace {

TEST(ApplicationContext, CarriesTheIdentityWindowAndPluginSettings) {
  const auto context = make_application_context();
  ASSERT_TRUE(context.ok()) << context.error();
  const auto& c = context->config;
  EXPECT_EQ(c.product_name, "Talvex");
  EXPECT_EQ(c.version, "0.1.253");
  EXPECT_EQ(c.identifier, "com.quentar.talvex");
  EXPECT_FALSE(c.csp.has_value());
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url.kind, WindowUrl::Kind::App);
  EXPECT_EQ(w.url.value, "/desktop-bar");
  EXPECT_EQ(w.width, 760);
  EXPECT_EQ(w.height, 54);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent && w.always_on_top && w.visible_on_all_workspaces && w.skip_taskbar && w.shadow);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
  ASSERT_TRUE(w.traffic_light_position.has_value());
  EXPECT_EQ(w.traffic_light_position->x, -200);
  EXPECT_EQ(w.devtools, std::optional<bool>(true));
  // Defaults kept where the build gives nothing.
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.x.has_value());

  EXPECT_EQ(c.plugins["deep-link"]["desktop"]["schemes"], nlohmann::ordered_json::array({"derozovizaz"}));
  EXPECT_EQ(c.plugins["updater"]["windows"]["installMode"], "passive");
  const std::string endpoint = c.plugins["updater"]["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_NE(endpoint.find("/_connectors/talvex-desktop/latest.json?target={{target}}&arch={{arch}}"
                          "&current_version={{current_version}}"),
            std::string::npos);

  EXPECT_EQ(context->package_info.name, "Talvex");
  EXPECT_EQ(context->package_info.version.to_string(), "0.1.253");
  EXPECT_EQ(context->package_info.authors, "you");
  EXPECT_EQ(context->package_info.crate_name, "Talvex-App");
  EXPECT_EQ(context->package_info.description.size(), 39u);
  EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(context->permissions, &permission_set());
  EXPECT_EQ(context->assets, &embedded_asset_store());
}

TEST(ApplicationContext, BadDevelopmentAddressOrVersionEndsCreation) {
  auto config = make_application_context()->config;
  config.build.dev_url = "not a url";
  EXPECT_FALSE(assemble_context(config, {}, "0.1.253").ok());
  config.build.dev_url = "http://localhost:1420";
  EXPECT_TRUE(assemble_context(config, {}, "0.1.253").ok());
  for (const char* bad : {"0.1", "01.1.2", "0.1.2-", "a.b.c", "0.1.2.3"}) {
    EXPECT_FALSE(assemble_context(config, {}, bad).ok()) << bad;
  }
  const auto pre = SemanticVersion::parse("1.2.3-beta.1+build.5");
  ASSERT_TRUE(pre.ok());
  EXPECT_EQ(pre->pre_release, "beta.1");
  EXPECT_EQ(pre->build, "build.5");
}

TEST(WindowConfigRules, UrlClassesAndTitleBarStyleWords) {
  EXPECT_EQ(WindowUrl::parse("https://example.com").kind, WindowUrl::Kind::External);
  EXPECT_EQ(WindowUrl::parse("http://localhost:1420").kind, WindowUrl::Kind::External);
  EXPECT_EQ(WindowUrl::parse("talvex://localhost/x").kind, WindowUrl::Kind::CustomProtocol);
  EXPECT_EQ(WindowUrl::parse("/desktop-bar").kind, WindowUrl::Kind::App);
  EXPECT_EQ(parse_title_bar_style("Overlay"), TitleBarStyle::Overlay);
  EXPECT_EQ(parse_title_bar_style("OVERLAY"), TitleBarStyle::Overlay);
  EXPECT_EQ(parse_title_bar_style("Transparent"), TitleBarStyle::Transparent);
  EXPECT_EQ(parse_title_bar_style("overlays"), TitleBarStyle::Visible);
}

TEST(RuntimeContext, MainExistsHiddenBeforeSetupWithDeclaredProperties) {
  auto rc = to_runtime_context(*make_application_context());
  rc.data_root = std::filesystem::temp_directory_path() / "talvex-context-test";
  std::optional<runtime::WindowRecord> seen;
  runtime::Builder b;
  b.setup([&](runtime::App& app) -> Status {
    seen = app.window("main");
    app.exit(0);
    return {};
  });
  auto app = std::move(b.build(std::move(rc))).value();
  EXPECT_EQ(app->run(), 0);
  ASSERT_TRUE(seen.has_value());
  EXPECT_FALSE(seen->visible);
  EXPECT_EQ(seen->url, "/desktop-bar");
  EXPECT_EQ(seen->size.width, 760);
  EXPECT_EQ(seen->size.height, 54);
  EXPECT_EQ(seen->properties.at("decorations"), false);
  EXPECT_EQ(seen->properties.at("transparent"), true);
  EXPECT_EQ(seen->properties.at("alwaysOnTop"), true);
  EXPECT_EQ(seen->properties.at("visibleOnAllWorkspaces"), true);
}

TEST(RuntimeContext, AssetProtocolServesTheEmbeddedPages) {
  const auto rc = to_runtime_context(*make_application_context());
  ASSERT_TRUE(rc.asset_protocol);
  const auto bar = rc.asset_protocol("/desktop-bar");
  EXPECT_EQ(bar.status, 200);
  EXPECT_EQ(bar.content_type, "text/html");
  EXPECT_NE(bar.body.find("<html"), std::string::npos);
  const auto overlay = rc.asset_protocol("/visual-overlay/");
  EXPECT_EQ(overlay.status, 200);
  EXPECT_NE(overlay.body, bar.body);
  EXPECT_EQ(rc.asset_protocol("/assets/nothing.js").body, bar.body);
}

}  // namespace
}  // namespace talvex::context
