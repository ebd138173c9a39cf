#pragma once
// Rectangles of the window server: global points with the origin at the
// bottom left of the menu-bar screen (y grows up).

#include "common/geometry.h"

namespace talvex::platform {

// Screen points, origin at the bottom left.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double min_x() const { return x; }
  double max_x() const { return x + width; }
  double mid_x() const { return x + width / 2; }
  double min_y() const { return y; }
  double max_y() const { return y + height; }
  bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  bool operator==(const Rect&) const = default;
};

}  // namespace talvex::platform
