#pragma once
// Eye pairs side by side on black, 60 points apart: a sheet of poses to
// compare or to look at.

#include <cstddef>
#include <memory>
#include <span>

#include "island/eyes_drawing.h"
#include "viewkit/canvas.h"

namespace talvex::testing_support {

inline std::unique_ptr<viewkit::Image> eye_sheet(std::span<const island_model::EyePose> poses,
                                std::span<const island_model::EyesMetrics> metrics, double scale) {
  const double width = 60.0 * static_cast<double>(poses.size());
  auto sheet = std::make_unique<viewkit::Image>(width, 40, scale);
  viewkit::Canvas canvas(*sheet);
  canvas.fill(viewkit::Path().move_to({0, 0}).line_to({width, 0}).line_to({width, 40}).line_to({0, 40}).close(),
              viewkit::Color{0, 0, 0, 1});
  for (std::size_t i = 0; i < poses.size() && i < metrics.size(); ++i) {
    canvas.save();
    canvas.translate(static_cast<double>(i) * 60 + 4, 4);
    island::draw_eye_pair(canvas, poses[i], metrics[i]);
    canvas.restore();
  }
  return sheet;
}

}  // namespace talvex::testing_support
