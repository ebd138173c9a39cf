#include "shell/shell_platform.h"

#include <cmath>
#include <utility>

#include "runtime/window_control.h"

namespace talvex::shell {
namespace {

struct ShellPlatformState {
  ShellPlatform services;
};

std::uint64_t read_bits(const runtime::WindowRecord& r, const char* name) {
  const auto it = r.properties.find(name);
  if (it == r.properties.end() || !it->second.is_number_integer()) return 0;
  if (it->second.is_number_unsigned()) return it->second.get<std::uint64_t>();
  const auto n = it->second.get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

class BoundNativeWindow final : public platform::NativeWindow {
 public:
  BoundNativeWindow(runtime::App& app, std::string label, std::shared_ptr<platform::Screens> screens)
      : app_(app), label_(std::move(label)), screens_(std::move(screens)) {}

  Result<std::uint64_t> style_mask() override { return bits("styleMask"); }
  Status set_style_mask(std::uint64_t mask) override { return set("styleMask", mask); }
  Status set_titlebar_appears_transparent(bool transparent) override {
    return set("titlebarAppearsTransparent", transparent);
  }
  Status set_has_shadow(bool shadow) override { return set("shadow", shadow); }
  Status set_level(std::int64_t level) override {
    TALVEX_TRY(set("level", level));
    return set("alwaysOnTop", level > 0);
  }
  Status set_opaque(bool opaque) override { return set("opaque", opaque); }
  Result<std::uint64_t> collection_behavior() override { return bits("collectionBehavior"); }
  Status set_collection_behavior(std::uint64_t behavior) override {
    TALVEX_TRY(set("collectionBehavior", behavior));
    return set("visibleOnAllWorkspaces", (behavior & platform::collection_behavior::kCanJoinAllSpaces) != 0);
  }

  Result<platform::Rect> frame() override {
    auto& windows = runtime::window_control(app_);
    TALVEX_TRY_ASSIGN(auto position, windows.outer_position(label_));
    TALVEX_TRY_ASSIGN(auto size, windows.outer_size(label_));
    TALVEX_TRY_ASSIGN(auto scale, windows.scale_factor(label_));
    const double s = scale > 0 ? scale : 1;
    const double w = size.width / s;
    const double h = size.height / s;
    const platform::Rect top = menu_bar_frame();
    return platform::Rect{top.x + position.x / s, top.y + top.height - (position.y / s + h), w, h};
  }

  Status set_frame_origin(double x, double y) override {
    TALVEX_TRY_ASSIGN(auto current, frame());
    const platform::Rect top = menu_bar_frame();
    return runtime::window_control(app_).set_position(
        label_, Point{x - top.x, top.y + top.height - (y + current.height)});
  }

 private:
  Result<std::uint64_t> bits(const char* name) {
    auto record = app_.window(label_);
    if (!record) return fail("window not found: " + label_);
    return read_bits(*record, name);
  }
  Status set(const char* name, nlohmann::json value) {
    return runtime::window_control(app_).set_property(label_, name, std::move(value));
  }
  // The y axis flips at the menu-bar screen's top edge.
  platform::Rect menu_bar_frame() {
    if (screens_) {
      if (auto all = screens_->screens(); all.ok() && !all->empty()) return all->front().frame;
    }
    return {};
  }

  runtime::App& app_;
  std::string label_;
  std::shared_ptr<platform::Screens> screens_;
};

// The desktop's own screens and input only where the web-view backend
// opened the display; a headless run gets stand-ins.
void choose_desktop(ShellPlatform& services) {
  auto gdk = platform::make_gdk_screens();
  const bool desktop = gdk != nullptr;
  // The pointer in the screens' points, as the windows' frames are.
  double scale = 1;
  if (desktop) {
    if (auto all = gdk->screens(); all.ok() && !all->empty()) scale = all->front().backing_scale;
  }
  if (!services.screens) {
    if (desktop) {
      services.screens = std::shared_ptr<platform::Screens>(std::move(gdk));
    } else {
      services.screens =
          std::make_shared<platform::SimulatedScreens>(std::vector<platform::Screen>{platform::notched_builtin_screen()});
    }
  }
  if (!services.input) {
    std::unique_ptr<platform::Input> x11 = desktop ? platform::make_x11_input({}, scale) : nullptr;
    if (x11) {
      services.input = std::shared_ptr<platform::Input>(std::move(x11));
    } else {
      services.input = std::make_shared<platform::SimulatedInput>();
    }
  }
}

runtime::MonitorSource monitors_of(std::shared_ptr<platform::Screens> screens) {
  return [screens]() -> Result<std::vector<runtime::Monitor>> {
    TALVEX_TRY_ASSIGN(auto all, screens->screens());
    std::vector<runtime::Monitor> out;
    for (const auto& s : all) {
      const auto m = platform::pixel_monitor(s, all.front());
      out.push_back(runtime::Monitor{{m.x, m.y}, {m.width, m.height}, m.scale});
    }
    return out;
  };
}

}  // namespace

std::shared_ptr<platform::NativeWindow> bound_native_window(runtime::App& app, const std::string& label,
                                                            std::shared_ptr<platform::Screens> screens) {
  if (!app.has_window(label)) return nullptr;
  return std::make_shared<BoundNativeWindow>(app, label, std::move(screens));
}

void install_shell_platform(runtime::App& app, ShellPlatform services) {
  if (app.try_state<ShellPlatformState>()) return;
  choose_desktop(services);
  if (!services.activation) services.activation = std::make_shared<platform::RecordedActivation>();
  if (!services.notifications) {
    auto notifications = std::make_shared<platform::SimulatedNotifications>();
    if (auto simulated = std::dynamic_pointer_cast<platform::SimulatedScreens>(services.screens)) {
      simulated->on_change([notifications] { notifications->post(platform::Notification::ScreenParametersChanged); });
    } else {
      (void)platform::watch_gdk_screen_changes(
          [notifications] { notifications->post(platform::Notification::ScreenParametersChanged); });
      (void)platform::watch_x11_focus_loss(
          [notifications] { notifications->post(platform::Notification::ResignActive); });
    }
    services.notifications = notifications;
  }
  if (!services.clock) services.clock = std::make_shared<platform::SystemClock>();
  if (!services.sleeper) services.sleeper = std::make_shared<platform::SystemSleeper>();
  if (!services.native_window) {
    services.native_window = [screens = services.screens](runtime::App& a, const std::string& label) {
      return bound_native_window(a, label, screens);
    };
  }
  auto screens = services.screens;
  if (app.manage(std::make_shared<ShellPlatformState>(ShellPlatformState{std::move(services)}))) {
    runtime::window_control(app).set_monitor_source(monitors_of(std::move(screens)));
  }
}

ShellPlatform& shell_platform(runtime::App& app) {
  if (auto state = app.try_state<ShellPlatformState>()) return state->services;
  install_shell_platform(app, {});
  return app.try_state<ShellPlatformState>()->services;
}

}  // namespace talvex::shell
