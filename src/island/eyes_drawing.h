#pragma once
// The island's two eyes drawn from one pose: shaded whites, an iris that
// turns and foreshortens with the gaze, pupil, lid shadows, catchlights, an
// optional glow, and a curved line when closed.

#include "island_model/eye_animator.h"
#include "island_model/eyes_metrics.h"
#include "viewkit/canvas.h"

namespace talvex::island {

// The pair's canvas is the laid-out size plus a glow margin on every side.
struct EyePairLayout {
  double margin = 0;
  double canvas_width = 0;
  double canvas_height = 0;
  double laid_out_width = 0;
  double laid_out_height = 0;
  static EyePairLayout for_metrics(const island_model::EyesMetrics& metrics);
};

// Draws the pair with its canvas' top-left at the canvas' current origin.
void draw_eye_pair(viewkit::Canvas& canvas, const island_model::EyePose& pose,
                   const island_model::EyesMetrics& metrics);

// One eye centred at (cx, cy), radius R; exposed for tests.
void draw_eye(viewkit::Canvas& canvas, double cx, double cy, double radius, const island_model::EyePose& pose,
              double diameter);

}  // namespace talvex::island
