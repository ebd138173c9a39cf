#pragma once
// Points and rectangles in screen points (origin at the top-left of the
// primary display, y growing downwards) and their JSON forms.

#include <nlohmann/json.hpp>

#include "common/json_reader.h"
#include "common/json_write.h"

namespace talvex::overlay {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;

  // Half-open: the right and bottom edges are outside.
  bool contains(Point p) const { return x <= p.x && p.x < x + width && y <= p.y && p.y < y + height; }
};

// {"x", "y"} in that order.
nlohmann::ordered_json point_xy_to_json_value(double x, double y);

// {"x", "y", "width", "height"} in that order; a non-finite value is null.
nlohmann::ordered_json rect_to_json(const Rect& rect);
void write_rect(json::Writer& out, const Rect& rect);

// All four members as numbers, from the object form (unknown members
// ignored) or the array [x, y, width, height].
json::ReadResult<Rect> read_rect(const json::Value& value);

}  // namespace talvex::overlay
