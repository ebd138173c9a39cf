#include "platform/desktop_windows.h"

#include <cstdlib>

#include "platform/x11_connection.h"

namespace talvex::platform {
namespace {

class NoDesktopWindows final : public DesktopWindows {
 public:
  std::optional<std::string> frontmost() override { return std::nullopt; }
  std::optional<std::string> visible_windows() override { return std::nullopt; }
};

class X11DesktopWindows final : public DesktopWindows {
 public:
  explicit X11DesktopWindows(std::string display_name) : display_name_(std::move(display_name)) {}

  std::optional<std::string> frontmost() override {
    auto connection = x11::Connection::open(display_name_);
    if (!connection.ok()) return std::nullopt;
    const x11::Connection& c = **connection;
    const auto active = c.longs(c.root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty() || active->front() == 0) return std::nullopt;
    const x11::WindowId window = active->front();
    const auto name = c.window_name(window);
    const auto names = c.window_class(window);
    if (!name && !names) return std::nullopt;  // gone, or nothing to tell
    std::string pid;
    if (auto pids = c.longs(window, "_NET_WM_PID"); pids && !pids->empty()) pid = std::to_string(pids->front());
    return application(names) + "|||" + pid + "|||" + name.value_or("");
  }

  std::optional<std::string> visible_windows() override {
    auto connection = x11::Connection::open(display_name_);
    if (!connection.ok()) return std::nullopt;
    const x11::Connection& c = **connection;
    std::vector<x11::WindowId> windows;
    if (auto clients = c.longs(c.root(), "_NET_CLIENT_LIST")) {
      windows.assign(clients->begin(), clients->end());
    } else {
      windows = c.mapped_top_levels();  // no window manager
    }
    std::string out;
    for (x11::WindowId window : windows) {
      const auto name = c.window_name(window);
      if (!name || name->empty()) continue;
      if (!out.empty()) out += ", ";
      out += application(c.window_class(window)) + "|||" + *name;
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

 private:
  // The class names the application; the instance when there is no class.
  static std::string application(const std::optional<std::pair<std::string, std::string>>& names) {
    if (!names) return {};
    return names->second.empty() ? names->first : names->second;
  }

  std::string display_name_;
};

}  // namespace

std::optional<std::string> SimulatedDesktopWindows::frontmost() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

std::optional<std::string> SimulatedDesktopWindows::visible_windows() {
  std::lock_guard lock(mutex_);
  return windows_;
}

void SimulatedDesktopWindows::set_frontmost(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(text);
}

void SimulatedDesktopWindows::set_visible_windows(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(text);
}

std::unique_ptr<DesktopWindows> make_x11_desktop_windows(std::string display_name) {
  return std::make_unique<X11DesktopWindows>(std::move(display_name));
}

std::unique_ptr<DesktopWindows> default_desktop_windows() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return make_x11_desktop_windows();
  return std::make_unique<NoDesktopWindows>();
}

}  // namespace talvex::platform
