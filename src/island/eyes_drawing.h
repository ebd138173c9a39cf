#pragma once
// The island's two eyes drawn from one pose: shaded whites, an iris that
// turns and foreshortens with the gaze, pupil, lid shadows, catchlights, an
// optional glow, and a curved line when closed.

#include <cstddef>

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

// Draws the pair frame after frame, keeping what the next frame is likely
// to draw again: the eye as it is apart from its glow (a breathing pulse
// changes only the glow and the size, whose sizes recur breath after
// breath) and the blurred masks of the glow and the lid shadows. The radius
// is rounded to 1/64 of a device pixel for it, so a kept picture's edges lie
// within 1/128 of a pixel of where a fresh drawing's would.
class EyePainter {
 public:
  void draw_pair(viewkit::Canvas& canvas, const island_model::EyePose& pose,
                 const island_model::EyesMetrics& metrics);
  // Pictures of the whole eye drawn rather than found.
  std::size_t eyes_drawn() const { return eyes_.drawn(); }

 private:
  friend void draw_eye(viewkit::Canvas&, double, double, double, const island_model::EyePose&, double,
                       EyePainter*);
  viewkit::PictureCache shadows_{64};
  viewkit::PictureCache eyes_{64};
};

// The thread's painter, for the island's eyes view.
EyePainter& eye_painter();

// One eye centred at (cx, cy), radius R, from the painter's pictures when
// given; exposed for tests.
void draw_eye(viewkit::Canvas& canvas, double cx, double cy, double radius, const island_model::EyePose& pose,
              double diameter, EyePainter* painter = nullptr);

}  // namespace talvex::island
