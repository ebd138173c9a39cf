#include "context/page_map.h"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "context/asset_store.h"

namespace talvex::context {
namespace {

using nlohmann::json;

std::string served_page(std::string_view address) {
  auto served = resolve_asset(embedded_asset_store(), address);
  EXPECT_TRUE(served.ok());
  auto direct = embedded_asset_store().asset_store_get(kMainPage);
  if (served.ok() && direct && served->bytes == *direct) return std::string(kMainPage);
  auto overlay = embedded_asset_store().asset_store_get(kOverlayPage);
  if (served.ok() && overlay && served->bytes == *overlay) return std::string(kOverlayPage);
  return "other";
}

TEST(PageMap, EachWindowLoadsItsPage) {
  const struct {
    std::string label;
    std::string route;
    std::string address;
    std::string page;
  } cases[] = {
      {"main", "", "/desktop-bar", "/index.html"},
      {"main", "/settings", "/desktop-bar", "/index.html"},
      {"dashboard", "/", "/", "/index.html"},
      {"dashboard", "", "/", "/index.html"},
      {"dashboard", "/c/abc-123", "/c/abc-123", "/index.html"},
      {"dashboard", "/settings", "/settings", "/index.html"},
      {"connect", "/connect-connector/google%2Fmail", "/connect-connector/google%2Fmail", "/index.html"},
      {overlay_window_label(0), "", "visual-overlay/index.html", "/visual-overlay/index.html"},
      {overlay_window_label(4280320), "", "visual-overlay/index.html", "/visual-overlay/index.html"},
      {"capture_overlay", "", "capture-overlay.html", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.route);
    const auto address = window_address(c.label, c.route);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(*address, c.address);
    EXPECT_EQ(served_page(*address), c.page);
  }
  EXPECT_EQ(overlay_window_label(7), "visual-overlay-7");
  EXPECT_FALSE(window_address("visual-overlay-").has_value());
  EXPECT_FALSE(window_address("settings").has_value());
}

TEST(PageMap, OverlayInitScriptSetsTheDisplayGlobal) {
  const std::string display =
      R"({"displayId":2,"isPrimary":false,"frame":{"x":-1440.0,"y":0.0,"width":1440.0,"height":900.0}})";
  EXPECT_EQ(overlay_init_script(display), "window.__TALVEX_OVERLAY__ = " + display + ";\n");
}

TEST(PageMap, OverlayPageDeclaresItsPolicyAndContainers) {
  const auto page = embedded_asset_store().asset_store_get(kOverlayPage);
  ASSERT_TRUE(page.has_value());
  for (const char* needle :
       {"<title>Talvex drawings</title>", "http-equiv=\"Content-Security-Policy\"",
        "default-src 'self'", "script-src 'self';", "style-src 'self' 'unsafe-inline'",
        "font-src 'self'", "id=\"overlay\"", "<svg id=\"spotlight\"", "filter id=\"soft-edge\"",
        "stdDeviation=\"8\"", "x=\"-20%\"", "width=\"140%\"", "<svg id=\"ink\"", "id=\"words\"",
        "id=\"paper\"", "id=\"caption\" role=\"status\" aria-live=\"polite\"",
        "id=\"status\" aria-live=\"polite\"", "src=\"./assets/index.js\"",
        "href=\"./assets/index.css\""}) {
    EXPECT_NE(page->find(needle), std::string::npos) << needle;
  }
  // Every file the page names by a relative path is in the store.
  for (const char* asset : {"/visual-overlay/assets/index.js", "/visual-overlay/assets/index.css"}) {
    EXPECT_TRUE(embedded_asset_store().asset_store_get(asset).has_value()) << asset;
  }
}

void collect_paths(const json& routes, std::set<std::string>& out) {
  for (const json& r : routes) {
    for (const char* member : {"key", "path", "priority", "hideInMenu", "position", "componentPath"}) {
      EXPECT_TRUE(r.contains(member)) << member << " in " << r.dump();
    }
    out.insert(r.at("path").get<std::string>());
    if (r.contains("routes")) collect_paths(r.at("routes"), out);
  }
}

TEST(PageMap, RouteTableHoldsTheRoutesTheNativeSideHandsOut) {
  const auto text = embedded_asset_store().asset_store_get(kRouteTable);
  ASSERT_TRUE(text.has_value());
  const json table = json::parse(*text);
  ASSERT_TRUE(table.at("routes").is_array());
  EXPECT_TRUE(table.at("generated").is_string());
  std::set<std::string> paths;
  collect_paths(table.at("routes"), paths);
  for (const char* p : {"/desktop-bar", "/", "/c/:sessionId", "/settings", "/connect-connector/:templateKey"}) {
    EXPECT_TRUE(paths.count(p)) << p;
  }
}

void leaf_keys(const json& j, const std::string& prefix, std::set<std::string>& out) {
  for (const auto& [k, v] : j.items()) {
    if (v.is_object()) {
      leaf_keys(v, prefix + k + ".", out);
    } else {
      EXPECT_TRUE(v.is_string()) << prefix << k;
      out.insert(prefix + k);
    }
  }
}

TEST(PageMap, TranslationsCoverTheSameTextsInEveryLanguage) {
  for (const char* ns : {"common", "settings", "voice", "agent", "dashboard", "islandText"}) {
    std::set<std::string> keys[3];
    int i = 0;
    for (const char* lng : {"en", "es", "de"}) {
      const std::string path = std::string("/vrk-locales/") + lng + "/" + ns + ".json";
      const auto text = embedded_asset_store().asset_store_get(path);
      ASSERT_TRUE(text.has_value()) << path;
      EXPECT_EQ(content_type_for(*text, path), "application/json");
      leaf_keys(json::parse(*text), "", keys[i++]);
    }
    EXPECT_EQ(keys[0], keys[1]) << ns;
    EXPECT_EQ(keys[0], keys[2]) << ns;
    EXPECT_FALSE(keys[0].empty());
  }
  EXPECT_TRUE(embedded_asset_store().asset_store_get("/vrk-locales/en/common.json")->find("no native bridge") !=
              std::string::npos);
}

}  // namespace
}  // namespace talvex::context
