#include "shell/app_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "common/log.h"
#include "common/unicode.h"
#include "common/url.h"
#include "runtime/window_control.h"
#include "shell/activation.h"
#include "shell/bar_window.h"
#include "shell/links.h"
#include "shell/stealth.h"

namespace talvex::shell {
namespace {

constexpr const char* kDashboard = "dashboard";
constexpr const char* kConnect = "connect";

using runtime::window_control;

void out_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string with_slash(std::string path) { return path.starts_with("/") ? path : "/" + path; }

std::optional<std::string> non_empty(std::optional<std::string> q) {
  if (q && q->empty()) return std::nullopt;
  return q;
}

// The window's address with a new path and query and no fragment.
Result<std::string> readdressed(runtime::App& app, const std::string& window, const std::string& path,
                                const std::optional<std::string>& query) {
  TALVEX_TRY_ASSIGN(auto address, window_control(app).url(window));
  TALVEX_TRY_ASSIGN(auto url, Url::parse(address));
  url.path = with_slash(path);
  url.query = query;
  url.fragment.reset();
  return url.to_string();
}

// A window of the program's own is centred on the primary monitor, below
// the island (which floats above every window), and no larger than the room
// that leaves, its title bar included; its smallest size shrinks with it.
struct Placed {
  Size size;
  Size min;
  std::optional<Point> position;
};

Placed fit_below_island(runtime::App& app, Size size, Size min) {
  Placed out{size, min, std::nullopt};
  auto monitor = window_control(app).primary_monitor();
  if (!monitor.ok() || !*monitor || (*monitor)->size.width == 0 || (*monitor)->size.height == 0) return out;
  constexpr double kMargin = 8;
  constexpr double kTitleBar = 40;  // what a window manager may add above
  const auto& m = **monitor;
  const double scale = std::max(m.scale_factor, 1.0);
  const double left = m.position.x / scale, top = m.position.y / scale;
  const double width = m.size.width / scale, height = m.size.height / scale;
  const double clear = shell_links(app).island->shown_height();
  const double above = clear > 0 ? clear + kMargin : 0;
  out.size.width = std::max(1.0, std::min(size.width, width - 2 * kMargin));
  out.size.height = std::max(1.0, std::min(size.height, height - above - kTitleBar - kMargin));
  out.min = {std::min(min.width, out.size.width), std::min(min.height, out.size.height)};
  const double y = std::max(top + (height - out.size.height) / 2, top + above + kTitleBar);
  out.position = Point{std::round(left + (width - out.size.width) / 2), std::round(y)};
  return out;
}

runtime::WindowRecord app_window(runtime::App& app, const char* label, const std::string& page, const char* title,
                                 double w, double h, double min_w, double min_h, bool stealth) {
  const Placed placed = fit_below_island(app, {w, h}, {min_w, min_h});
  runtime::WindowBuilder builder(label, page);
  if (placed.position) builder.position(placed.position->x, placed.position->y);
  return builder.title(title)
      .visible(false)
      .size(placed.size.width, placed.size.height)
      .min_inner_size(placed.min.width, placed.min.height)
      .content_protected(stealth)
      .property("trafficLightPosition", nlohmann::json::array({14, 18}))
      .property("decorations", true)
      .property("resizable", true)
      .property("focus", true)
      .property("dragDropEnabled", true)
      .take();
}

// A close request hides the window instead, and the Dock icon goes.
void hide_on_close(runtime::App& app, const char* label, const char* what) {
  window_control(app).on_close_requested(label, [&app, what](const std::string& window, bool& prevent) {
    prevent = true;
    if (auto s = window_control(app).hide(window); !s.ok()) {
      log::diag(fmt::format("Failed to hide {} window on close: {}\n", what, s.error()));
    }
    set_activation_accessory(app);
  });
}

Status show_and_focus(runtime::App& app, const std::string& window, const std::string& what) {
  if (auto s = window_control(app).show(window); !s.ok()) return fail(fmt::format("Failed to show {}: {}", what, s.error()));
  if (auto s = window_control(app).set_focus(window); !s.ok()) {
    return fail(fmt::format("Failed to focus {}: {}", what, s.error()));
  }
  return {};
}

std::string page_of(const std::string& target) { return with_slash(std::string(unicode::trim(target))); }

}  // namespace

std::pair<std::string, std::optional<std::string>> split_route(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {std::string(target), std::nullopt};
  return {std::string(target.substr(0, mark)), non_empty(std::string(target.substr(mark + 1)))};
}

std::string normalize_route_path(std::string_view text) {
  std::string_view p = unicode::trim(text);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  return p.front() == '/' ? std::string(p) : "/" + std::string(p);
}

std::string dashboard_default_path(runtime::App& app) {
  for (const char* label : {"main", "talvex", "drovel"}) {
    if (!app.has_window(label)) continue;
    auto address = window_control(app).url(label);
    if (!address.ok()) continue;
    auto url = Url::parse(*address);
    if (!url.ok()) continue;
    std::string_view p = url->path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.starts_with("/o/")) {
      const std::string_view rest = p.substr(3);
      const std::string_view org = rest.substr(0, rest.find('/'));
      if (!org.empty()) return "/o/" + std::string(org);
    }
    if (p.ends_with("/drovel")) return std::string(p) + "/chats";
    if (const auto at = p.find("/drovel/"); at != std::string_view::npos) {
      return std::string(p.substr(0, at + 7)) + "/chats";
    }
  }
  return "/";
}

Status open_dashboard_at(runtime::App& app, const std::optional<std::string>& path) {
  const std::string target = path ? *path : dashboard_default_path(app);
  out_line(fmt::format("[dashboard] open at {}", target));
  return show_dashboard_window(app, target);
}

Status show_dashboard_window(runtime::App& app, const std::string& target) {
  set_activation_regular(app);
  const auto [path, query] = split_route(target);
  if (!app.has_window(kDashboard)) {
    auto record = app_window(app, kDashboard, page_of(target), "Talvex", 1100, 720, 720, 520, stealth_setting());
    if (auto s = app.create_window(std::move(record)); !s.ok()) {
      return fail("Failed to create dashboard window: " + s.error());
    }
    hide_on_close(app, kDashboard, "dashboard");
    if (query) {
      if (auto address = readdressed(app, kDashboard, path, query); address.ok()) {
        (void)window_control(app).navigate(kDashboard, *address);
      }
    }
    return show_and_focus(app, kDashboard, "new dashboard window");
  }

  const std::string wanted = normalize_route_path(path);
  bool navigate = true;
  if (unicode::trim(path).empty() || wanted == "/" || wanted == "/home") {
    navigate = false;
  } else if (!wanted.starts_with("/connect-channel")) {
    if (auto address = window_control(app).url(kDashboard); address.ok()) {
      if (auto current = Url::parse(*address); current.ok()) {
        navigate = !(normalize_route_path(current->path) == wanted && non_empty(current->query) == query);
      }
    }
  }
  if (!navigate) {
    out_line(fmt::format("[dashboard] reusing the open dashboard at {}; not navigating", path));
  } else {
    out_line(fmt::format("[dashboard] navigating to {} (query {})", path, query.value_or("none")));
    auto address = readdressed(app, kDashboard, path, query);
    if (!address.ok()) return fail("Failed to read dashboard URL for navigation: " + address.error());
    out_line(fmt::format("[dashboard] new address {}", *address));
    if (auto s = window_control(app).navigate(kDashboard, *address); !s.ok()) {
      return fail("Failed to navigate dashboard window: " + s.error());
    }
  }
  return show_and_focus(app, kDashboard, "dashboard window");
}

Status toggle_dashboard(runtime::App& app, const std::optional<std::string>& path) {
  out_line(fmt::format("[dashboard] toggle (path {})", path.value_or("none")));
  if (!app.has_window(kDashboard)) return show_dashboard_window(app, path ? *path : dashboard_default_path(app));
  auto visible = window_control(app).is_visible(kDashboard);
  if (!visible.ok()) return fail("Failed to check dashboard visibility: " + visible.error());
  if (*visible) {
    if (auto s = window_control(app).hide(kDashboard); !s.ok()) return fail("Failed to hide dashboard window: " + s.error());
    return {};
  }
  return show_and_focus(app, kDashboard, "dashboard window");
}

Status open_connect_window(runtime::App& app, const std::string& argument) {
  set_activation_regular(app);
  auto [raw_path, query] = split_route(unicode::trim(argument));
  const std::string path(unicode::trim(raw_path));
  if (path.empty()) return fail("Connect window requires a route path");
  if (!app.has_window(kConnect)) {
    const std::string page = with_slash(path) + (query ? "?" + *query : "");
    auto record = app_window(app, kConnect, page, "Connect", 780, 640, 520, 480, stealth_setting());
    if (auto s = app.create_window(std::move(record)); !s.ok()) return fail("Failed to create connect window: " + s.error());
    hide_on_close(app, kConnect, "connect");
    if (auto address = readdressed(app, kConnect, path, query); address.ok()) {
      (void)window_control(app).navigate(kConnect, *address);
    }
    return show_and_focus(app, kConnect, "new connect window");
  }
  out_line(fmt::format("[connect] navigating to {} (query {})", path, query.value_or("none")));
  auto address = readdressed(app, kConnect, path, query);
  if (!address.ok()) return fail("Failed to read connect window URL: " + address.error());
  if (auto s = window_control(app).navigate(kConnect, *address); !s.ok()) {
    return fail("Failed to navigate connect window: " + s.error());
  }
  return show_and_focus(app, kConnect, "connect window");
}

Status place_stage_beside_bar(runtime::App& app) {
  const auto bar = window::bar_window(app);
  if (!bar || !app.has_window("stage")) return {};
  TALVEX_TRY_ASSIGN(auto position, window_control(app).outer_position(*bar));
  auto stage = window_control(app).outer_size("stage");
  if (!stage.ok()) return fail(stage.error());
  const std::int64_t x = std::max<std::int64_t>(static_cast<std::int64_t>(position.x) - stage->width - 8, 8);
  return window_control(app).set_physical_position("stage", {static_cast<std::int32_t>(x), position.y});
}

}  // namespace talvex::shell
