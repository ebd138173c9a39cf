#include "island/island_shape.h"

#include <algorithm>
#include <cmath>

namespace talvex::island {

viewkit::Path IslandShape::path(double min_x, double min_y, double w, double h) const {
  const double max_x = min_x + w, max_y = min_y + h;
  const double s = std::min(0.25 * w, shoulder);
  const double r = std::min(h - s, std::min((w - 2 * s) * 0.5, radius));
  viewkit::Path p;
  p.move_to({min_x, min_y});
  p.quad_to({min_x + s, min_y}, {min_x + s, min_y + s});
  p.line_to({min_x + s, max_y - r});
  p.quad_to({min_x + s, max_y}, {min_x + s + r, max_y});
  p.line_to({max_x - s - r, max_y});
  p.quad_to({max_x - s, max_y}, {max_x - s, max_y - r});
  p.line_to({max_x - s, min_y + s});
  p.quad_to({max_x - s, min_y}, {max_x, min_y});
  p.close();
  return p;
}

IslandShape IslandShape::mix(const IslandShape& a, const IslandShape& b, double t) {
  return {a.shoulder + (b.shoulder - a.shoulder) * t, a.radius + (b.radius - a.radius) * t};
}

IslandShape root_shape(bool expanded, double shape_height) {
  return {8, expanded ? 22 : std::min(shape_height * 0.5, 12.0)};
}

viewkit::View island_outline(bool expanded, double width, double height) {
  const IslandShape shape = root_shape(expanded, height);
  auto outline = [shape] {
    return viewkit::Shape::animatable({shape.shoulder, shape.radius}, [](const viewkit::Rect& r, const std::vector<double>& d) {
      const IslandShape s{d.size() > 0 ? d[0] : 8, d.size() > 1 ? d[1] : 12};
      return s.path(r.x, r.y, r.width, r.height);
    });
  };
  viewkit::View fill = viewkit::shape(outline(), viewkit::Color{0, 0, 0, 1});
  fill->id = "outline.fill";
  viewkit::View stroke = viewkit::shape(outline(), std::nullopt, palette::white8, expanded ? 1.0 : 0.0);
  stroke->id = "outline.stroke";
  return viewkit::fixed(viewkit::zstack({}, {std::move(fill), std::move(stroke)}), width, height);
}

}  // namespace talvex::island
