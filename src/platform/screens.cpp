#include "platform/screens.h"

#include <cmath>
#include <utility>

#include "common/numeric.h"

namespace talvex::platform {

PixelMonitor pixel_monitor(const Screen& screen, const Screen& menu_bar_screen) {
  const double s = screen.backing_scale;
  const double top = menu_bar_screen.frame.y + menu_bar_screen.frame.height - (screen.frame.y + screen.frame.height);
  auto extent = [](double v) { return static_cast<std::uint32_t>(std::max<std::int64_t>(0, numeric::round_to_i32(v))); };
  return PixelMonitor{numeric::round_to_i32(screen.frame.x * s), numeric::round_to_i32(top * s),
                      extent(screen.frame.width * s), extent(screen.frame.height * s), s};
}

Result<std::optional<Screen>> SimulatedScreens::main_screen() {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  if (!main_ || *main_ >= screens_.size()) return std::optional<Screen>();
  return std::optional<Screen>(screens_[*main_]);
}

Result<std::vector<Screen>> SimulatedScreens::screens() {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  return screens_;
}

void SimulatedScreens::set_screens(std::vector<Screen> screens) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
    main_ = 0;
    hook = on_change_;
  }
  if (hook) hook();
}

void SimulatedScreens::set_main_index(std::optional<std::size_t> index) {
  std::lock_guard lock(mutex_);
  main_ = index;
}

void SimulatedScreens::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void SimulatedScreens::on_change(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_change_ = std::move(hook);
}

Screen notched_builtin_screen() {
  Screen s;
  s.frame = {0, 0, 1512, 982};
  s.visible_frame = {0, 0, 1512, 945};
  s.safe_area = {37, 0, 0, 0};
  s.auxiliary_top_left_width = 662;
  s.auxiliary_top_right_width = 662;
  s.backing_scale = 2;
  return s;
}

Screen plain_screen(double width, double height, double menu_bar, double scale) {
  Screen s;
  s.frame = {0, 0, width, height};
  s.visible_frame = {0, 0, width, height - menu_bar};
  s.backing_scale = scale;
  return s;
}

}  // namespace talvex::platform
