#include "island/eyes_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "eye_sheet.h"

namespace talvex::island {
namespace {

using island_model::EyePose;
using island_model::EyesMetrics;

constexpr double kScale = 4;

struct Rendered {
  EyePairLayout layout;
  viewkit::Image image;
  Rendered(const EyePose& pose, const EyesMetrics& m)
      : layout(EyePairLayout::for_metrics(m)), image(layout.canvas_width, layout.canvas_height, kScale) {
    viewkit::Canvas canvas(image);
    draw_eye_pair(canvas, pose, m);
  }
  // The pixel under a point of the canvas.
  viewkit::Image::Rgba at(double x, double y) const {
    return image.pixel(static_cast<int>(x * kScale), static_cast<int>(y * kScale));
  }
  double left_cx(const EyesMetrics& m) const { return layout.margin + m.diameter / 2; }
  double cy() const { return layout.canvas_height / 2; }
};

EyePose open_eye() {
  EyePose p;
  p.openness = 1;
  p.squint = 0;
  return p;
}

bool all_clear(const viewkit::Image& image) {
  for (int y = 0; y < image.pixel_height(); ++y)
    for (int x = 0; x < image.pixel_width(); ++x)
      if (image.pixel(x, y).a != 0) return false;
  return true;
}

TEST(EyesDrawing, LayoutFromAHeightOf24) {
  const auto l = EyePairLayout::for_metrics(EyesMetrics::for_height(24));
  EXPECT_EQ(l.margin, 5);
  EXPECT_EQ(l.canvas_width, 38);
  EXPECT_EQ(l.canvas_height, 22);
  EXPECT_EQ(l.laid_out_width, 28);
  EXPECT_EQ(l.laid_out_height, 12);
}

TEST(EyesDrawing, PresenceAndScaleThatAreZeroOrNotFiniteDrawNothing) {
  for (double v : {0.0, -1.0, double(NAN)}) {
    EyePose p = open_eye();
    p.glow = 1;
    p.presence = v;
    EXPECT_TRUE(all_clear(Rendered(p, {}).image)) << "presence " << v;
    p.presence = 1;
    p.scale = v;
    EXPECT_TRUE(all_clear(Rendered(p, {}).image)) << "scale " << v;
  }
}

TEST(EyesDrawing, GlowBelowItsThresholdLeavesTheMarginClear) {
  const EyesMetrics m;
  auto margin_alpha = [&](double glow) {
    EyePose p = open_eye();
    p.glow = glow;
    Rendered r(p, m);
    return r.at(r.left_cx(m) - m.diameter / 2 - 1.5, r.cy()).a;
  };
  EXPECT_EQ(margin_alpha(0.005), 0);
  EXPECT_GT(margin_alpha(0.5), 10);
  EXPECT_EQ(margin_alpha(NAN), 0);
}

TEST(EyesDrawing, AClosedEyeIsOnlyTheLine) {
  const EyesMetrics m;
  EyePose p;
  p.openness = 0;
  p.squint = 0;
  Rendered r(p, m);
  const double cx = r.left_cx(m), R = m.diameter / 2;
  // Above the line nothing; on the bowed middle the line in white at 0.62.
  EXPECT_EQ(r.at(cx, r.cy() - 0.3 * R).a, 0);
  const auto line = r.at(cx, r.cy() + (0.08 * 0.5 + 0.85 * 0.5) * R);
  EXPECT_NEAR(line.a, 0.62 * 255, 12);
  EXPECT_EQ(line.r, 255);
  for (int y = 0; y < r.image.pixel_height(); ++y)
    for (int x = 0; x < r.image.pixel_width(); ++x) {
      const auto px = r.image.pixel(x, y);
      if (px.a) {
        ASSERT_GE(px.b, 250) << x << "," << y;  // white only
      }
    }
}

// Centroid and width of the iris, drawn red so it stands apart from the white.
struct IrisSpot {
  double cx = 0, width = 0;
};
IrisSpot iris_of(const EyePose& pose, const EyesMetrics& m) {
  Rendered r(pose, m);
  double sum = 0, n = 0, lo = 1e9, hi = -1e9;
  const int half = r.image.pixel_width() / 2;
  for (int y = 0; y < r.image.pixel_height(); ++y)
    for (int x = 0; x < half; ++x) {
      const auto px = r.image.pixel(x, y);
      if (px.a > 200 && px.r > px.g + 60) {
        sum += x;
        n += 1;
        lo = std::min<double>(lo, x);
        hi = std::max<double>(hi, x);
      }
    }
  return {n ? sum / n / kScale : 0, (hi - lo + 1) / kScale};
}

TEST(EyesDrawing, GazeTurnsAndForeshortensTheIris) {
  const EyesMetrics m{14, 4};
  EyePose p = open_eye();
  p.iris = {1, 0, 0};
  p.pupil = 0;
  const auto rest = iris_of(p, m);
  p.gaze = {1, 0};
  const auto turned = iris_of(p, m);
  const double R = m.diameter / 2;
  EXPECT_NEAR(turned.cx - rest.cx, std::sin(0.72) * R, 0.12 * R);
  EXPECT_NEAR(turned.width / rest.width, std::cos(0.72), 0.08);
  // A gaze longer than 1 is clamped; one that is not finite looks ahead.
  p.gaze = {5, 0};
  EXPECT_NEAR(iris_of(p, m).cx, turned.cx, 0.01);
  p.gaze = {NAN, 1};
  EXPECT_NEAR(iris_of(p, m).cx, rest.cx, 0.01);
}

TEST(EyesDrawing, SecondCatchlightOnlyFromDiameter16) {
  for (double d : {14.0, 16.0}) {
    const EyesMetrics m{d, 4};
    EyePose p = open_eye();
    Rendered r(p, m);
    const double R = d / 2, cx = r.left_cx(m);
    const auto spot = r.at(cx + 0.16 * R, r.cy() + 0.12 * R);  // inside the pupil
    if (d >= 16) {
      EXPECT_GT(spot.r, 120) << d;
    } else {
      EXPECT_LT(spot.r, 40) << d;
    }
  }
}

// The pair drawn directly and by a painter, on black at a device scale and
// a fractional origin as a window's may be.
struct Compared {
  viewkit::Image direct, painted;
  Compared(const EyePose& pose, const EyesMetrics& m, double scale, EyePainter& painter)
      : direct(40, 30, scale), painted(40, 30, scale) {
    draw(direct, [&](viewkit::Canvas& c) { draw_eye_pair(c, pose, m); });
    draw(painted, [&](viewkit::Canvas& c) { painter.draw_pair(c, pose, m); });
  }
  static void draw(viewkit::Image& image, const std::function<void(viewkit::Canvas&)>& eyes) {
    viewkit::Canvas c(image);
    c.fill(viewkit::Path().move_to({0, 0}).line_to({40, 0}).line_to({40, 30}).line_to({0, 30}).close(),
           viewkit::Color{0, 0, 0, 1});
    c.translate(1.5, 2.25);
    eyes(c);
  }
  int worst() const {
    int worst = 0;
    for (int y = 0; y < direct.pixel_height(); ++y) {
      for (int x = 0; x < direct.pixel_width(); ++x) {
        const auto a = direct.pixel(x, y), b = painted.pixel(x, y);
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    }
    return worst;
  }
};

// A breathing pulse's frame t seconds in, as the animator poses it.
EyePose breathing(double t) {
  EyePose p;
  p.iris = {1, 0.62, 0.24};
  p.openness = 1;
  p.squint = 0;
  const double wave = (1 - std::cos(2 * M_PI * t / 1.6)) / 2;
  p.glow = 1 - 0.55 * (1 - wave);
  p.scale = 1 + 0.05 * wave;
  return p;
}

TEST(EyePainter, DrawsWhatTheEyesLookLikeDrawnDirectly) {
  EyePose half = open_eye();
  half.openness = 0.1;  // a thin sliver, and the closed line
  EyePose closed;
  closed.openness = 0;
  closed.glow = 0.7;  // the small round glow
  EyePose gaze = open_eye();
  gaze.gaze = {-0.6, 0.7};
  gaze.glow = 0.8;
  gaze.squint = 0.4;
  const EyePose poses[] = {EyePose{}, half, closed, gaze, breathing(0.3), breathing(0.8)};
  for (double scale : {1.0, 2.0}) {
    for (const EyesMetrics& m : {EyesMetrics{12, 4}, EyesMetrics{18, 6}}) {
      EyePainter painter;
      for (const EyePose& pose : poses) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale << ", diameter " << m.diameter << ", openness "
                                        << pose.openness << ", glow " << pose.glow << ", size " << pose.scale);
        // Drawn, then found: both look the same, but for rounding (and a
        // radius moved by at most 1/128 of a pixel, a few levels on an edge).
        const int limit = pose.scale == 1 ? 2 : 4;
        EXPECT_LE(Compared(pose, m, scale, painter).worst(), limit);
        EXPECT_LE(Compared(pose, m, scale, painter).worst(), limit);
      }
    }
  }
}

TEST(EyePainter, ABreathDrawsNoEyeTheBreathBeforeDrew) {
  EyePainter painter;
  const EyesMetrics m{12, 4};
  auto breathe = [&](double from) {
    for (int frame = 0; frame < 24; ++frame) {  // 1.6 s at 15 frames a second
      viewkit::Image image(40, 30, 2);
      viewkit::Canvas c(image);
      painter.draw_pair(c, breathing(from + frame / 15.0), m);
    }
  };
  breathe(0);
  const std::size_t first = painter.eyes_drawn();
  EXPECT_GT(first, 1u);
  EXPECT_LE(first, 24u);
  breathe(1.6);
  EXPECT_EQ(painter.eyes_drawn(), first);
  // A blink moves the lids: a new picture of the eye each frame.
  for (double openness : {0.8, 0.5, 0.2}) {
    EyePose p = breathing(0);
    p.openness = openness;
    viewkit::Image image(40, 30, 2);
    viewkit::Canvas c(image);
    painter.draw_pair(c, p, m);
  }
  EXPECT_EQ(painter.eyes_drawn(), first + 3);
}

// A sheet of poses for a person to look at.
TEST(EyesDrawing, PosesSheet) {
  const char* dir = std::getenv("TALVEX_TEST_BINARY_DIR");
  if (!dir) GTEST_SKIP();
  EyePose rest;
  EyePose blink = rest;
  blink.openness = 0;
  EyePose squint = rest;
  squint.squint = 1;
  EyePose gaze = open_eye();
  gaze.gaze = {1, 0};
  gaze.glow = 0.8;
  EyePose big = open_eye();
  const EyePose poses[] = {rest, blink, squint, gaze, big};
  const EyesMetrics metrics[] = {{12, 4}, {12, 4}, {12, 4}, {12, 4}, {18, 6}};
  const auto sheet = testing_support::eye_sheet(poses, metrics, kScale);
  EXPECT_TRUE(sheet->write_png(std::string(dir) + "/island_eyes.png").ok());
}

}  // namespace
}  // namespace talvex::island
