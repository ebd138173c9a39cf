#pragma once
// The displays as the window server describes them: frames in global points
// with the origin at the bottom left of the menu-bar screen (y grows up),
// the safe-area insets and the two auxiliary top areas beside a camera notch,
// and the backing scale. Entry 0 of `screens()` is the menu-bar screen.
//
// The simulated screens are what tests set; the real ones read the GDK
// monitors of the web-view backend's display (no insets, no auxiliary areas,
// the work area as the visible frame). Both are read on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/geometry.h"

namespace talvex::platform {

struct Insets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

struct Screen {
  Rect frame;
  Rect visible_frame;  // without the menu bar (and the Dock)
  Insets safe_area;
  // Widths of the areas left and right of a camera notch; none without one.
  std::optional<double> auxiliary_top_left_width;
  std::optional<double> auxiliary_top_right_width;
  double backing_scale = 1;
};

// A display in physical pixels with the origin at the top left of the
// menu-bar screen (y grows down), as window positions are given.
struct PixelMonitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1;
};

// `screen` in the top-left pixel form; `menu_bar_screen` gives the height the
// y axis flips at.
PixelMonitor pixel_monitor(const Screen& screen, const Screen& menu_bar_screen);

class Screens {
 public:
  virtual ~Screens() = default;
  // The screen holding the key window; none when there is no screen.
  virtual Result<std::optional<Screen>> main_screen() = 0;
  virtual Result<std::vector<Screen>> screens() = 0;
};

// Stand-in that tests set. Thread-safe.
class SimulatedScreens final : public Screens {
 public:
  SimulatedScreens() = default;
  explicit SimulatedScreens(std::vector<Screen> screens) : screens_(std::move(screens)) {}

  Result<std::optional<Screen>> main_screen() override;
  Result<std::vector<Screen>> screens() override;

  // Replaces the screens; the main screen becomes entry 0 again. Calls the
  // change hook, as the system posts its screen-parameters notification.
  void set_screens(std::vector<Screen> screens);
  // Which entry is the main screen; none makes `main_screen` answer none.
  void set_main_index(std::optional<std::size_t> index);
  // Every later read fails with `error` until cleared with nullopt.
  void set_failure(std::optional<std::string> error);
  void on_change(std::function<void()> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<Screen> screens_;
  std::optional<std::size_t> main_ = 0;
  std::optional<std::string> failure_;
  std::function<void()> on_change_;
};

// The GDK monitors of the default display, primary first; nullptr when no
// GDK display is open (a headless run).
std::unique_ptr<Screens> make_gdk_screens();
// Calls `changed` on the main thread whenever the GDK display's monitors or
// the screen's size change, for as long as the program runs. False when no
// GDK display is open.
bool watch_gdk_screen_changes(std::function<void()> changed);

// A notched built-in display at scale 2 (1512 x 982 points, a 37-point
// menu bar and top inset, auxiliary areas of 662 points): what a headless
// run and most tests start from.
Screen notched_builtin_screen();
// A plain display at scale 1 with a menu bar of `menu_bar` points.
Screen plain_screen(double width, double height, double menu_bar, double scale = 1);

}  // namespace talvex::platform
