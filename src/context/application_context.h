#pragma once
// The build-time configuration compiled into the program: identity, the
// declared bar window, build and packaging settings, plugin settings, the
// package information and the permission set of the page-side plugin
// commands. Made once at start-up by make_application_context().

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "runtime/app.h"

namespace talvex::context {

struct PermissionSet;
class AssetStore;

// A window's page: an outside address (http/https), a custom-protocol
// address (any other scheme), or a page of the embedded web UI.
struct WindowUrl {
  enum class Kind { App, External, CustomProtocol };
  Kind kind = Kind::App;
  std::string value = "index.html";

  static WindowUrl parse(std::string text);
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
// Case-insensitive: "transparent" and "overlay" select those styles, any
// other word the default.
TitleBarStyle parse_title_bar_style(std::string_view word);

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// The declared window; members in the configuration reader's order, each
// defaulting to what the reader puts in when the key is missing.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<nlohmann::json> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Talvex";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<std::string> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<nlohmann::json> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;
  std::optional<std::string> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::string scroll_bar_style = "default";
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  static Result<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
};

struct BuildSection {
  std::string frontend_dist;
  std::string dev_url;  // parsed and checked at creation
};

struct MacBundle {
  std::string minimum_system_version;
  double dmg_width = 0;
  double dmg_height = 0;
  LogicalPosition app_position;
  LogicalPosition applications_folder_position;
};

struct BundleSection {
  std::vector<std::string> icons;
  MacBundle macos;
  std::string ios_minimum_system_version;
  std::string rpm_release;
  int android_min_sdk = 0;
};

struct ApplicationConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  BuildSection build;
  BundleSection bundle;
  nlohmann::ordered_json plugins;  // keyed by plugin name
};

struct PackageInformation {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct ApplicationContext {
  ApplicationConfiguration config;
  PackageInformation package_info;
  std::optional<Image> app_icon;
  Image default_window_icon;
  std::optional<Image> tray_icon;
  const PermissionSet* permissions = nullptr;
  const AssetStore* assets = nullptr;
};

// Builds the record from the values fixed in the build. Fails when the
// development address is not a URL or the version is not a semantic version.
Result<ApplicationContext> make_application_context();

// Builds the record from given values (the generated code and tests use it).
Result<ApplicationContext> assemble_context(ApplicationConfiguration config, PackageInformation package,
                                            const std::string& version_text);

// What the runtime needs of it: identity and the declared windows as
// records, hidden or shown as declared.
runtime::Context to_runtime_context(const ApplicationContext& context);
runtime::WindowRecord to_window_record(const WindowConfig& window);

}  // namespace talvex::context
