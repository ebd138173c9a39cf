#include "island_model/eyes_metrics.h"

#include <algorithm>
#include <cmath>

namespace talvex::island_model {

EyesMetrics EyesMetrics::for_height(double height) {
  // A height that is not finite gets the metrics of the smallest eyes.
  const double h = std::isfinite(height) ? std::round(height) : 20;
  const double d = std::clamp(std::round(h * 0.5), 10.0, 14.0);
  EyesMetrics m;
  m.diameter = std::fmod(h - d, 2.0) == 0 ? d : d - 1;
  const double s = std::round(m.diameter * 0.32);
  m.spacing = std::fmod(40 - (2 * m.diameter + s), 2.0) == 0 ? s : s + 1;
  return m;
}

}  // namespace talvex::island_model
