#pragma once
// The size of the island's eyes for a bar height.

namespace talvex::island_model {

struct EyesMetrics {
  double diameter = 12;
  double spacing = 4;
  bool operator==(const EyesMetrics&) const = default;

  // Two eyes on whole points in a slot 40 points wide and `height` high.
  static EyesMetrics for_height(double height);
  // Width of the pair: two eyes and the gap.
  double pair_width() const { return 2 * diameter + spacing; }
};

}  // namespace talvex::island_model
