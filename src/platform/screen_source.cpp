#include "platform/screen_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <bit>

#include "platform/x11_connection.h"

namespace talvex::platform {
namespace {

// One channel of a pixel through its visual mask, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  const unsigned long max = (1UL << bits) - 1;
  return static_cast<std::uint8_t>(value * 255 / max);
}

Result<RgbaImage> grab(const x11::Connection& c, x11::WindowId drawable, int x, int y, unsigned width,
                       unsigned height) {
  if (width == 0 || height == 0) return fail("nothing to capture");
  c.take_error();
  XImage* image = XGetImage(c.display(), drawable, x, y, width, height, AllPlanes, ZPixmap);
  if (c.take_error() || !image) {
    if (image) XDestroyImage(image);
    return fail("the X server refused the capture");
  }
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::size_t at = 0;
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(image, static_cast<int>(col), static_cast<int>(row));
      out.pixels[at++] = channel(pixel, image->red_mask);
      out.pixels[at++] = channel(pixel, image->green_mask);
      out.pixels[at++] = channel(pixel, image->blue_mask);
      out.pixels[at++] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

class X11ScreenSource final : public ScreenSource {
 public:
  explicit X11ScreenSource(std::string display_name) : display_name_(std::move(display_name)) {}

  Result<std::vector<MonitorDesc>> monitors() override {
    TALVEX_TRY_ASSIGN(auto c, x11::Connection::open(display_name_));
    return list_monitors(*c);
  }

  Result<RgbaImage> capture_monitor(std::uint32_t id) override {
    TALVEX_TRY_ASSIGN(auto c, x11::Connection::open(display_name_));
    TALVEX_TRY_ASSIGN(auto list, list_monitors(*c));
    const auto it = std::find_if(list.begin(), list.end(), [&](const MonitorDesc& m) { return m.id == id; });
    if (it == list.end()) return fail("no monitor " + std::to_string(id));
    return grab(*c, c->root(), it->x, it->y, it->width, it->height);
  }

  Result<std::vector<WindowDesc>> windows() override {
    TALVEX_TRY_ASSIGN(auto c, x11::Connection::open(display_name_));
    const x11::Connection& conn = *c;
    // The window manager's clients, minimised ones too; without one, the mapped top-level windows.
    const auto stacked = conn.stacked_top_levels();
    std::vector<WindowDesc> out;
    for (const auto& t : stacked.windows) {
      if (stacked.window_manager && !t.managed) continue;
      WindowDesc w;
      w.id = static_cast<std::uint32_t>(t.id);
      w.title = conn.window_name(t.id).value_or("");
      if (auto names = conn.window_class(t.id)) w.app_name = names->second.empty() ? names->first : names->second;
      w.width = static_cast<std::uint32_t>(std::max(0, t.client_width));
      w.height = static_cast<std::uint32_t>(std::max(0, t.client_height));
      const auto state = conn.atoms(t.id, "_NET_WM_STATE");
      w.is_minimized = conn.has_atom(state, "_NET_WM_STATE_HIDDEN") || !t.viewable;
      w.is_maximized = conn.has_atom(state, "_NET_WM_STATE_MAXIMIZED_VERT") &&
                       conn.has_atom(state, "_NET_WM_STATE_MAXIMIZED_HORZ");
      out.push_back(std::move(w));
    }
    return out;
  }

  Result<RgbaImage> capture_window(std::uint32_t id) override {
    TALVEX_TRY_ASSIGN(auto c, x11::Connection::open(display_name_));
    const x11::Connection& conn = *c;
    XWindowAttributes attributes{};
    conn.take_error();
    if (!XGetWindowAttributes(conn.display(), id, &attributes) || conn.take_error()) {
      return fail("window " + std::to_string(id) + " does not exist");
    }
    if (attributes.map_state != IsViewable) return fail("window " + std::to_string(id) + " is not on screen");
    return grab(conn, id, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height));
  }

 private:
  static Result<std::vector<MonitorDesc>> list_monitors(const x11::Connection& c) {
    std::vector<MonitorDesc> out;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(c.display(), &event_base, &error_base)) {
      int count = 0;
      XRRMonitorInfo* list = XRRGetMonitors(c.display(), c.root(), True, &count);
      for (int i = 0; list && i < count; ++i) {
        MonitorDesc m;
        // The name atom stays the same while the monitor is attached.
        m.id = static_cast<std::uint32_t>(list[i].name);
        if (char* name = XGetAtomName(c.display(), list[i].name)) {
          m.name = name;
          XFree(name);
        }
        m.x = list[i].x;
        m.y = list[i].y;
        m.width = static_cast<std::uint32_t>(std::max(0, list[i].width));
        m.height = static_cast<std::uint32_t>(std::max(0, list[i].height));
        m.is_primary = list[i].primary != 0;
        out.push_back(std::move(m));
      }
      if (list) XRRFreeMonitors(list);
      // Without a RandR primary the first monitor is, as for pointer readings.
      if (!out.empty() && std::none_of(out.begin(), out.end(), [](const MonitorDesc& m) { return m.is_primary; })) {
        out.front().is_primary = true;
      }
    }
    if (out.empty()) {
      // No RandR monitors: the whole screen is one.
      Screen* screen = DefaultScreenOfDisplay(c.display());
      out.push_back({0, "screen", 0, 0, static_cast<std::uint32_t>(WidthOfScreen(screen)),
                     static_cast<std::uint32_t>(HeightOfScreen(screen)), true});
    }
    return out;
  }

  std::string display_name_;
};

}  // namespace

Result<std::vector<MonitorDesc>> SimulatedScreenSource::monitors() {
  std::lock_guard lock(mutex_);
  if (!monitors_failure_.empty()) return fail(monitors_failure_);
  return monitors_;
}

Result<RgbaImage> SimulatedScreenSource::capture_monitor(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  ++captures_;
  const auto it = monitor_images_.find(id);
  if (it == monitor_images_.end()) return fail("monitor " + std::to_string(id) + " cannot be captured");
  return it->second;
}

Result<std::vector<WindowDesc>> SimulatedScreenSource::windows() {
  std::lock_guard lock(mutex_);
  if (!windows_failure_.empty()) return fail(windows_failure_);
  return windows_;
}

Result<RgbaImage> SimulatedScreenSource::capture_window(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  ++captures_;
  const auto it = window_images_.find(id);
  if (it == window_images_.end()) return fail("window " + std::to_string(id) + " cannot be captured");
  return it->second;
}

void SimulatedScreenSource::set_monitors(std::vector<MonitorDesc> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void SimulatedScreenSource::set_monitor_image(std::uint32_t id, RgbaImage image) {
  std::lock_guard lock(mutex_);
  monitor_images_[id] = std::move(image);
}

void SimulatedScreenSource::set_windows(std::vector<WindowDesc> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void SimulatedScreenSource::set_window_image(std::uint32_t id, RgbaImage image) {
  std::lock_guard lock(mutex_);
  window_images_[id] = std::move(image);
}

void SimulatedScreenSource::fail_monitors(std::string cause) {
  std::lock_guard lock(mutex_);
  monitors_failure_ = std::move(cause);
}

void SimulatedScreenSource::fail_windows(std::string cause) {
  std::lock_guard lock(mutex_);
  windows_failure_ = std::move(cause);
}

int SimulatedScreenSource::captures() {
  std::lock_guard lock(mutex_);
  return captures_;
}

RgbaImage solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage image{width, height, {}};
  image.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    image.pixels.insert(image.pixels.end(), {r, g, b, 255});
  }
  return image;
}

std::unique_ptr<ScreenSource> make_x11_screen_source(std::string display_name) {
  return std::make_unique<X11ScreenSource>(std::move(display_name));
}

}  // namespace talvex::platform
