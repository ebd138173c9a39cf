#include "shell/notch_layout.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "shell/shell_platform.h"

namespace talvex::shell {
namespace {

constexpr double kMinNotchInset = 20;
constexpr double kMinNotchWidth = 80;
constexpr double kCollapsedExtra = 54;
constexpr std::int32_t kMinBarTopPx = 54;
constexpr double kMinContentPadding = 28;

// NaN compares false: the written maxima treat it as the other operand.
double max_of(double a, double b) { return std::fmax(a, b); }

}  // namespace

nlohmann::ordered_json to_json(const NotchLayout& l) {
  nlohmann::ordered_json j;
  j["hasNotch"] = l.has_notch;
  j["safeTopPx"] = l.safe_top_px;
  j["safeLeftPx"] = l.safe_left_px;
  j["safeRightPx"] = l.safe_right_px;
  j["notchWidthPx"] = l.notch_width_px;
  j["barTopPx"] = l.bar_top_px;
  j["barCollapsedHeightLogical"] = l.bar_collapsed_height_logical;
  j["useOverlay"] = l.use_overlay;
  j["menuBarHeightPx"] = l.menu_bar_height_px;
  j["contentPaddingTopLogical"] = l.content_padding_top_logical;
  j["notchWidthLogical"] = l.notch_width_logical;
  for (auto& [key, value] : j.items()) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) value = nullptr;
  }
  return j;
}

std::optional<NotchLayout> notch_layout_of(const platform::Screen& screen) {
  const double s = screen.backing_scale;
  if (!(s > 0)) return std::nullopt;
  const double t = screen.safe_area.top;
  const double l = screen.safe_area.left;
  const double r = screen.safe_area.right;
  const double w = screen.frame.width;
  const double al = screen.auxiliary_top_left_width.value_or(0);
  const double ar = screen.auxiliary_top_right_width.value_or(0);

  double notch = 0;
  bool has_notch = false;
  if (t >= kMinNotchInset) {
    notch = max_of(max_of(w, 0) - al - ar, 0);
    has_notch = notch >= kMinNotchWidth;
  }
  const double menu = (screen.frame.y + screen.frame.height) -
                      (screen.visible_frame.y + screen.visible_frame.height);
  const double menu0 = max_of(menu, 0);

  NotchLayout out;
  out.has_notch = has_notch;
  out.safe_top_px = numeric::round_to_i32(s * t);
  out.safe_left_px = numeric::round_to_i32(s * l);
  out.safe_right_px = numeric::round_to_i32(s * r);
  out.notch_width_px = numeric::round_to_i32(s * notch);
  out.menu_bar_height_px = numeric::round_to_i32(s * menu0);
  out.bar_top_px = std::max(out.menu_bar_height_px, kMinBarTopPx);
  out.bar_collapsed_height_logical = (has_notch ? t : menu0) + kCollapsedExtra;
  out.content_padding_top_logical = has_notch ? t : max_of(menu, kMinContentPadding);
  out.notch_width_logical = notch;
  out.use_overlay = false;
  return out;
}

std::optional<NotchLayout> compute_notch_layout(runtime::App& app) {
  if (!app.on_main_thread()) return std::nullopt;
  auto screen = shell_platform(app).screens->main_screen();
  if (!screen.ok() || !*screen) return std::nullopt;
  return notch_layout_of(**screen);
}

NotchLayout notch_layout_or_default(runtime::App& app) { return compute_notch_layout(app).value_or(NotchLayout{}); }

void emit_notch_layout(runtime::App& app) {
  (void)app.events().emit("bar:notch-layout", to_json(notch_layout_or_default(app)));
}

}  // namespace talvex::shell
