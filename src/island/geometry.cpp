#include "island/geometry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace talvex::island {

std::optional<std::pair<double, double>> IslandGeometry::notchOverride(std::string_view text) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('x', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    double value = 0;
    if (!piece.empty()) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec == std::errc() && ptr == piece.data() + piece.size()) numbers.push_back(value);
    }
    start = end + 1;
  }
  if (numbers.size() != 2) return std::nullopt;
  const double w = numbers[0];
  const double h = numbers[1];
  // "inf" would pass the size checks; only finite sizes place a panel.
  if (!std::isfinite(w) || !std::isfinite(h) || w < 80 || h < 20) return std::nullopt;
  return std::pair{w, h};
}

IslandGeometry IslandGeometry::current(const std::vector<platform::Screen>& screens, std::string_view notch_override) {
  IslandGeometry g;
  if (screens.empty()) return g;
  const platform::Screen& screen = screens.front();
  g.screenFrame = screen.frame;
  if (screen.safe_area.top > 0) {
    g.topHeight = screen.safe_area.top;
    const double left = screen.auxiliary_top_left_width.value_or(0);
    const double right = screen.auxiliary_top_right_width.value_or(0);
    const double between = screen.frame.width - left - right;
    g.notchWidth = left > 0 && right > 0 && between >= 80 ? between : 0;
    return g;
  }
  const double menu_bar = screen.frame.max_y() - screen.visible_frame.max_y();
  g.topHeight = menu_bar >= 20 ? menu_bar : 24;
  g.notchWidth = 0;
  if (auto size = notchOverride(notch_override)) {
    g.notchWidth = size->first;
    g.topHeight = size->second;
  }
  return g;
}

std::string_view notch_override_from_env() {
  const char* v = std::getenv("TALVEX_ISLAND_NOTCH");
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace talvex::island
