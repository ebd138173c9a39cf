#pragma once
// The island's outline: as wide as its rectangle along the top edge, with two
// concave shoulders flaring out of the notch, and rounded bottom corners.
// The island's colours live here too.

#include "viewkit/view.h"

namespace talvex::island {

struct IslandShape {
  double shoulder = 8;
  double radius = 12;
  bool operator==(const IslandShape&) const = default;

  viewkit::Path path(double min_x, double min_y, double width, double height) const;
  // Interpolated between two shapes; both values move together.
  static IslandShape mix(const IslandShape& from, const IslandShape& to, double t);
};

namespace palette {
inline constexpr viewkit::Color white7{1, 1, 1, 0.07};
inline constexpr viewkit::Color white8{1, 1, 1, 0.08};
inline constexpr viewkit::Color white38{1, 1, 1, 0.38};
inline constexpr viewkit::Color white55{1, 1, 1, 0.55};
inline constexpr viewkit::Color white60{1, 1, 1, 0.6};
inline constexpr viewkit::Color green{0.36, 0.86, 0.50, 1};
inline constexpr viewkit::Color blue{0.40, 0.80, 1.00, 1};
inline constexpr viewkit::Color purple{0.66, 0.60, 1.00, 1};
inline constexpr viewkit::Color orange{1.00, 0.62, 0.24, 1};
inline constexpr viewkit::Color red{1.00, 0.42, 0.40, 1};
}  // namespace palette

// The root's shape: the corner radius is 22 expanded, else
// min(height / 2, 12).
IslandShape root_shape(bool expanded, double shape_height);
// The root's outline as a view: black, stroked in white 8 % only when
// expanded; the (shoulder, radius) pair animates as one value when the
// island changes.
viewkit::View island_outline(bool expanded, double width, double height);

}  // namespace talvex::island
