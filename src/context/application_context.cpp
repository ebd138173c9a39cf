#include "context/application_context.h"

#include <cctype>
#include <charconv>

#include "common/url.h"
#include "context/asset_store.h"
#include "context/generated.h"
#include "context/permissions.h"

namespace talvex::context {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

WindowUrl WindowUrl::parse(std::string text) {
  WindowUrl url;
  auto parsed = Url::parse(text);
  if (parsed.ok()) {
    url.kind = parsed->scheme == "http" || parsed->scheme == "https" ? Kind::External : Kind::CustomProtocol;
  } else {
    url.kind = Kind::App;
  }
  url.value = std::move(text);
  return url;
}

TitleBarStyle parse_title_bar_style(std::string_view word) {
  const std::string w = lower(word);
  if (w == "transparent") return TitleBarStyle::Transparent;
  if (w == "overlay") return TitleBarStyle::Overlay;
  return TitleBarStyle::Visible;
}

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (v.build.empty()) return fail("invalid semantic version: empty build metadata");
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre_release.empty()) return fail("invalid semantic version: empty pre-release");
  }
  std::uint64_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    const std::string_view piece = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !parse_number(piece, parts[i])) {
      return fail("invalid semantic version: " + std::string(text));
    }
    if (i < 2) core = core.substr(dot + 1);
  }
  v.major = parts[0];
  v.minor = parts[1];
  v.patch = parts[2];
  return v;
}

std::string SemanticVersion::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<ApplicationContext> assemble_context(ApplicationConfiguration config, PackageInformation package,
                                            const std::string& version_text) {
  if (auto dev = Url::parse(config.build.dev_url); !dev.ok()) {
    return fail("development server address `" + config.build.dev_url + "`: " + dev.error());
  }
  TALVEX_TRY_ASSIGN(package.version, SemanticVersion::parse(version_text));
  ApplicationContext context;
  context.config = std::move(config);
  context.package_info = std::move(package);
  context.default_window_icon = Image{32, 32, generated::default_window_icon()};
  context.permissions = &permission_set();
  context.assets = &embedded_asset_store();
  return context;
}

Result<ApplicationContext> make_application_context() {
  const auto raw = generated::package();
  PackageInformation package{raw.name, {}, raw.authors, raw.description, raw.crate_name};
  return assemble_context(generated::configuration(), std::move(package), raw.version);
}

runtime::WindowRecord to_window_record(const WindowConfig& w) {
  runtime::WindowRecord r;
  r.label = w.label;
  r.url = w.url.value;
  r.title = w.title;
  r.visible = w.visible;
  r.size = {w.width, w.height};
  if (w.x && w.y) r.position = Point{*w.x, *w.y};
  r.properties["decorations"] = w.decorations;
  r.properties["transparent"] = w.transparent;
  r.properties["alwaysOnTop"] = w.always_on_top;
  r.properties["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  r.properties["skipTaskbar"] = w.skip_taskbar;
  r.properties["resizable"] = w.resizable;
  r.properties["shadow"] = w.shadow;
  r.properties["focus"] = w.focus;
  r.properties["contentProtected"] = w.content_protected;
  r.properties["hiddenTitle"] = w.hidden_title;
  r.properties["acceptFirstMouse"] = w.accept_first_mouse;
  r.properties["dragDropEnabled"] = w.drag_drop_enabled;
  r.properties["titleBarStyle"] = w.title_bar_style == TitleBarStyle::Overlay       ? "overlay"
                                  : w.title_bar_style == TitleBarStyle::Transparent ? "transparent"
                                                                                    : "visible";
  if (w.traffic_light_position) {
    r.properties["trafficLightPosition"] = {{"x", w.traffic_light_position->x}, {"y", w.traffic_light_position->y}};
  }
  if (w.devtools) r.properties["devtools"] = *w.devtools;
  return r;
}

runtime::Context to_runtime_context(const ApplicationContext& context) {
  runtime::Context c;
  c.product_name = context.config.product_name;
  c.version = context.package_info.version.to_string();
  c.identifier = context.config.identifier;
  for (const auto& w : context.config.windows) {
    if (w.create) c.windows.push_back(to_window_record(w));
  }
  c.dev_url = context.config.build.dev_url;
  if (const AssetStore* assets = context.assets) {
    c.asset_hook = [assets](runtime::App&) { assets->setup_hook(); };
    c.asset_protocol = [assets](std::string_view path) {
      auto served = serve_asset_request(*assets, path);
      return runtime::AssetResponse{served.status, std::move(served.content_type), std::move(served.body)};
    };
  }
  const PermissionSet* set = context.permissions;
  c.plugin_access = [set](const runtime::PluginAccessRequest& r) -> Result<runtime::PluginScopes> {
    if (!set) return fail(r.key + " not allowed");
    const auto decision = check_access(*set, AccessRequest{r.key, r.window_label, r.webview_label, r.local_page, r.page_url});
    if (!decision.admitted) return fail(decision.error);
    const auto parse_all = [](const std::vector<std::string_view>& texts) {
      std::vector<nlohmann::json> out;
      for (auto t : texts) out.push_back(nlohmann::json::parse(t));
      return out;
    };
    return runtime::PluginScopes{parse_all(decision.allow), parse_all(decision.deny), parse_all(decision.global_allow),
                                 parse_all(decision.global_deny)};
  };
  return c;
}

}  // namespace talvex::context
