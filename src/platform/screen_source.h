#pragma once
// Monitors and windows of the screen, and their pixels: list the monitors,
// capture one as an RGBA image, list the windows, capture one window.
// Every call can fail with a cause.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

struct MonitorDesc {
  std::uint32_t id = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;  // as the platform reports it (points)
  std::uint32_t height = 0;
  bool is_primary = false;
};

// Rows top to bottom, 4 bytes per pixel: red, green, blue, alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct WindowDesc {
  std::uint32_t id = 0;
  std::string title;
  std::string app_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_minimized = false;
  bool is_maximized = false;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual Result<std::vector<MonitorDesc>> monitors() = 0;
  virtual Result<RgbaImage> capture_monitor(std::uint32_t id) = 0;
  virtual Result<std::vector<WindowDesc>> windows() = 0;
  virtual Result<RgbaImage> capture_window(std::uint32_t id) = 0;
};

// Stand-in whose monitors, windows, pictures and failures are scripted, and
// which counts its captures. Thread-safe.
class SimulatedScreenSource final : public ScreenSource {
 public:
  Result<std::vector<MonitorDesc>> monitors() override;
  Result<RgbaImage> capture_monitor(std::uint32_t id) override;
  Result<std::vector<WindowDesc>> windows() override;
  Result<RgbaImage> capture_window(std::uint32_t id) override;

  void set_monitors(std::vector<MonitorDesc> monitors);
  void set_monitor_image(std::uint32_t id, RgbaImage image);
  void set_windows(std::vector<WindowDesc> windows);
  void set_window_image(std::uint32_t id, RgbaImage image);
  // An empty text clears the failure.
  void fail_monitors(std::string cause);
  void fail_windows(std::string cause);
  int captures();

 private:
  std::mutex mutex_;
  std::vector<MonitorDesc> monitors_;
  std::vector<WindowDesc> windows_;
  std::map<std::uint32_t, RgbaImage> monitor_images_;
  std::map<std::uint32_t, RgbaImage> window_images_;
  std::string monitors_failure_;
  std::string windows_failure_;
  int captures_ = 0;
};

// A plain image of one colour, for tests and stand-ins.
RgbaImage solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// X11: RandR monitors (in pixels), the root window's pixels, the window
// manager's clients front to back (else the mapped top-level windows) with
// their names, classes and _NET_WM_STATE. Each call opens its own connection; without a display every
// call fails with "no X display".
std::unique_ptr<ScreenSource> make_x11_screen_source(std::string display_name = {});

}  // namespace talvex::platform
