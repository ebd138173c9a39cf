#include "island/eyes_drawing.h"

#include <algorithm>
#include <cmath>

namespace talvex::island {
namespace {

using island_model::clamp01;
using viewkit::Color;
using viewkit::Path;

constexpr double k = 0.5523;

double non_negative(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

// The two upper curves, from (cx + R, cy) over the upper lid line to (cx − R, cy).
void upper_curves(Path& p, double cx, double cy, double R, double upper) {
  p.cubic_to({cx + R, cy - upper * R * k}, {cx + k * R, cy - upper * R}, {cx, cy - upper * R});
  p.cubic_to({cx - k * R, cy - upper * R}, {cx - R, cy - upper * R * k}, {cx - R, cy});
}

// The two lower curves, from (cx − R, cy) under the lower lid line to (cx + R, cy).
void lower_curves(Path& p, double cx, double cy, double R, double lower) {
  p.cubic_to({cx - R, cy + lower * R * k}, {cx - k * R, cy + lower * R}, {cx, cy + lower * R});
  p.cubic_to({cx + k * R, cy + lower * R}, {cx + R, cy + lower * R * k}, {cx + R, cy});
}

Color scaled(const island_model::EyeColor& c, double f) {
  return {clamp01(c.red) * f, clamp01(c.green) * f, clamp01(c.blue) * f, 1};
}

}  // namespace

EyePairLayout EyePairLayout::for_metrics(const island_model::EyesMetrics& m) {
  EyePairLayout l;
  l.margin = std::round(0.4 * m.diameter);
  l.laid_out_width = 2 * m.diameter + m.spacing;
  l.laid_out_height = m.diameter;
  l.canvas_width = l.laid_out_width + 2 * l.margin;
  l.canvas_height = l.laid_out_height + 2 * l.margin;
  return l;
}

namespace {

// Lid lines in units of R from the centre, and the opening's height.
struct Lids {
  double upper = 0, lower = 0, open = 0;
  static Lids of(const island_model::EyePose& pose) {
    Lids l;
    const double o = clamp01(pose.openness);
    l.lower = 1 - 0.8 * clamp01(pose.squint);
    l.upper = o * (l.lower + 1) - l.lower;
    l.open = l.upper + l.lower;
    return l;
  }
};

Path opening_path(double cx, double cy, double R, const Lids& lids) {
  Path opening;
  opening.move_to({cx + R, cy});
  upper_curves(opening, cx, cy, R, lids.upper);
  lower_curves(opening, cx, cy, R, lids.lower);
  opening.close();
  return opening;
}

// Gaze: a turn of up to 0.72 radian, as offset factors and the iris'
// transform.
struct Gaze {
  double ox = 0, oy = 0;
  viewkit::Affine iris;
  static Gaze of(const island_model::EyePose& pose, double cx, double cy, double R) {
    double gx = pose.gaze.x, gy = pose.gaze.y;
    if (!std::isfinite(gx) || !std::isfinite(gy)) gx = gy = 0;
    double rho = std::hypot(gx, gy);
    if (rho > 1) {
      gx /= rho;
      gy /= rho;
      rho = 1;
    }
    const double phi = rho == 0 ? 0 : std::atan2(gy, gx);
    const double theta = 0.72 * rho;
    Gaze g;
    g.ox = std::sin(theta) * std::cos(phi);
    g.oy = std::sin(theta) * std::sin(phi);
    g.iris = viewkit::Affine::translate(cx + R * g.ox, cy + R * g.oy)
                 .after(viewkit::Affine::rotate(phi))
                 .after(viewkit::Affine::scale(std::cos(theta), 1));
    return g;
  }
};

// 6–10: the white, the iris and its light, the pupil.
void draw_inside(viewkit::Canvas& canvas, double cx, double cy, double R, const island_model::EyePose& pose,
                 const Gaze& g) {
  const auto& iris = pose.iris;
  canvas.fill(Path().circle({cx, cy}, R),
              viewkit::RadialGradient{{cx - 0.22 * R, cy - 0.4 * R},
                                      0,
                                      1.5 * R,
                                      {{0, {1, 1, 1, 1}},
                                       {0.45, {0.93, 0.94, 0.97, 1}},
                                       {0.78, {0.74, 0.76, 0.83, 1}},
                                       {1, {0.45, 0.47, 0.55, 1}}}});
  // Dark centre, bright ring, dark rim.
  const double ix = cx + R * g.ox, iy = cy + R * g.oy;
  const double ri = 0.6 * R;
  const Path iris_path = Path().circle({0, 0}, ri).transformed(g.iris);
  canvas.fill(iris_path, viewkit::RadialGradient{{ix, iy},
                                                 0,
                                                 ri,
                                                 {{0, scaled(iris, 0.42)},
                                                  {0.55, scaled(iris, 0.95)},
                                                  {0.84, scaled(iris, 0.72)},
                                                  {1, scaled(iris, 0.22)}}});
  auto lighten = [](double c) { return clamp01(c) + (1 - clamp01(c)) * 0.55; };
  canvas.fill(iris_path, viewkit::RadialGradient{{ix + 0.22 * ri, iy + 0.42 * ri},
                                                 0,
                                                 0.7 * ri,
                                                 {{0, {lighten(iris.red), lighten(iris.green), lighten(iris.blue), 0.75}},
                                                  {1, scaled(iris, 1).with_alpha(0)}}});
  canvas.fill(Path().circle({0, 0}, ri * non_negative(pose.pupil)).transformed(g.iris), Color{0.02, 0.02, 0.04, 1});
}

// 4–14: everything but the glow.
void draw_body(viewkit::Canvas& canvas, double cx, double cy, double R, const island_model::EyePose& pose,
               double diameter, viewkit::PictureCache* shadows) {
  const Lids lids = Lids::of(pose);
  const double upper = lids.upper, lower = lids.lower;

  // 4. The closed line fades in as the eye closes.
  if (lids.open < 0.22) {
    const double a = 1 - clamp01(lids.open / 0.22);
    Path line;
    line.move_to({cx - 0.92 * R, cy + 0.08 * lower * R});
    line.quad_to({cx, cy + 0.85 * R * std::max(lower, 0.3)}, {cx + 0.92 * R, cy + 0.08 * lower * R});
    canvas.stroke(line, Color{1, 1, 1, 0.62 * a},
                  {std::max(0.17 * R, 1.0), viewkit::StrokeStyle::Cap::round, viewkit::StrokeStyle::Join::miter, 10});
  }

  // 5. Everything else lies inside the opening.
  if (lids.open <= 0.02) return;
  canvas.save();
  canvas.clip(opening_path(cx, cy, R, lids));

  // 6–10. Drawn here, through the opening, rather than kept: a picture
  // painted through it would cut the iris' edge where it crosses a lid
  // otherwise than drawing does.
  const Gaze g = Gaze::of(pose, cx, cy, R);
  draw_inside(canvas, cx, cy, R, pose, g);

  // 11. Upper lid: the region lies outside the clip, so only its shadow shows.
  {
    Path lid;
    lid.move_to({cx + 1.5 * R, cy}).line_to({cx + R, cy});
    upper_curves(lid, cx, cy, R, upper);
    lid.line_to({cx - 1.5 * R, cy}).line_to({cx - 1.5 * R, cy - 2 * R}).line_to({cx + 1.5 * R, cy - 2 * R}).close();
    canvas.save();
    canvas.fill_with_shadow(lid, Color{0, 0, 0, 1}, {Color{0, 0, 0, 0.75}, 0.2 * R, 0, 0.14 * R}, shadows);
    canvas.restore();
  }
  // 12. Lower lid.
  {
    Path lid;
    lid.move_to({cx - 1.5 * R, cy}).line_to({cx - R, cy});
    lower_curves(lid, cx, cy, R, lower);
    lid.line_to({cx + 1.5 * R, cy}).line_to({cx + 1.5 * R, cy + 2 * R}).line_to({cx - 1.5 * R, cy + 2 * R}).close();
    canvas.save();
    canvas.fill_with_shadow(lid, Color{0, 0, 0, 1}, {Color{0, 0, 0, 0.4}, 0.14 * R, 0, -0.06 * R}, shadows);
    canvas.restore();
  }

  // 13–14. Catchlights follow the gaze at 80 % of the iris offset.
  const double hx = cx + R * (0.8 * g.ox - 0.22), hy = cy + R * (0.8 * g.oy - 0.24);
  canvas.fill(Path().circle({hx, hy}, 0.17 * R), Color{1, 1, 1, 0.96});
  if (diameter >= 16) canvas.fill(Path().circle({hx + 0.38 * R, hy + 0.36 * R}, 0.065 * R), Color{1, 1, 1, 0.7});
  canvas.restore();
}

}  // namespace

void draw_eye(viewkit::Canvas& canvas, double cx, double cy, double R, const island_model::EyePose& pose,
              double diameter, EyePainter* painter) {
  if (!(R > 0)) return;
  const Color iris_color = scaled(pose.iris, 1);
  const double glow = non_negative(pose.glow);

  // 3. Glow; a closed eye still glows as a small round light.
  if (glow > 0.01) {
    const Lids lids = Lids::of(pose);
    Path shape = lids.open > 0.15 ? opening_path(cx, cy, R, lids) : Path().circle({cx, cy}, 0.6 * R);
    canvas.save();
    canvas.fill_with_shadow(shape, iris_color.with_alpha(0.4 * glow), {iris_color.with_alpha(0.9 * glow), 0.5 * R, 0, 0},
                            painter ? &painter->shadows_ : nullptr);
    canvas.restore();
  }

  if (!painter) return draw_body(canvas, cx, cy, R, pose, diameter, nullptr);
  const auto& iris = pose.iris;
  const double reach = 1.2 * R + 2;
  canvas.draw_cached(painter->eyes_,
                     {cx, cy, R, pose.openness, pose.squint, pose.gaze.x, pose.gaze.y, pose.pupil, iris.red, iris.green,
                      iris.blue, diameter},
                     {cx - reach, cy - reach}, {2 * reach, 2 * reach}, [&](viewkit::Canvas& c) {
                       draw_body(c, cx, cy, R, pose, diameter, &painter->shadows_);
                     });
}

namespace {

void draw_pair(viewkit::Canvas& canvas, const island_model::EyePose& pose, const island_model::EyesMetrics& metrics,
               EyePainter* painter) {
  const double presence = clamp01(pose.presence);
  if (presence <= 0) return;
  const auto l = EyePairLayout::for_metrics(metrics);
  const double d = metrics.diameter;
  double R = d / 2 * non_negative(pose.scale);
  if (const double ds = canvas.device_scale(); painter && ds > 0) R = std::round(R * ds * 64) / (64 * ds);
  const double left = l.margin + d / 2, right = l.canvas_width - l.margin - d / 2, cy = l.canvas_height / 2;
  // The two eyes are one picture: drawn once, placed twice. The box holds
  // the glow's blur too.
  const double reach = 2 * R + 2;
  canvas.begin_group();
  canvas.stamp({left - reach, cy - reach}, {2 * reach, 2 * reach}, {{0, 0}, {right - left, 0}},
               [&](viewkit::Canvas& c) { draw_eye(c, left, cy, R, pose, d, painter); });
  canvas.end_group(presence);
}

}  // namespace

void draw_eye_pair(viewkit::Canvas& canvas, const island_model::EyePose& pose,
                   const island_model::EyesMetrics& metrics) {
  draw_pair(canvas, pose, metrics, nullptr);
}

void EyePainter::draw_pair(viewkit::Canvas& canvas, const island_model::EyePose& pose,
                           const island_model::EyesMetrics& metrics) {
  island::draw_pair(canvas, pose, metrics, this);
}

EyePainter& eye_painter() {
  thread_local EyePainter painter;
  return painter;
}

}  // namespace talvex::island
