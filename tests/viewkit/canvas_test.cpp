#include "viewkit/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace talvex::viewkit {
namespace {

Path rect(double x, double y, double w, double h) {
  return Path().move_to({x, y}).line_to({x + w, y}).line_to({x + w, y + h}).line_to({x, y + h}).close();
}

// The largest difference of one channel between two pictures of one size.
int worst_difference(const Image& a, const Image& b) {
  int worst = 0;
  for (int y = 0; y < a.pixel_height(); ++y) {
    for (int x = 0; x < a.pixel_width(); ++x) {
      const auto p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
    }
  }
  return worst;
}

// A soft figure: a shadowed, antialiased disc.
void soft_figure(Canvas& c, Point at, PictureCache* cache = nullptr) {
  c.fill_with_shadow(Path().circle({at.x + 6.3, at.y + 7.1}, 4.2), Color{0.2, 0.6, 0.9, 0.8},
                     {Color{0.9, 0.3, 0.1, 0.7}, 3, 0.5, 1}, cache);
}

TEST(Path, QuadraticBecomesTheEquivalentCubic) {
  Path p;
  p.move_to({0, 0}).quad_to({3, 6}, {6, 0});
  ASSERT_EQ(p.elements().size(), 2u);
  const auto& c = p.elements()[1];
  EXPECT_EQ(c.op, Path::Op::cubic);
  EXPECT_EQ(c.p[0], (Point{2, 4}));
  EXPECT_EQ(c.p[1], (Point{4, 4}));
  EXPECT_EQ(c.p[2], (Point{6, 0}));
}

TEST(Path, NotFiniteCoordinatesBecomeZero) {
  Path p;
  p.move_to({NAN, INFINITY}).line_to({1, -INFINITY});
  EXPECT_EQ(p.elements()[0].p[0], (Point{0, 0}));
  EXPECT_EQ(p.elements()[1].p[0], (Point{1, 0}));
  // A canvas given such a path keeps drawing.
  Image image(4, 4, 1);
  Canvas canvas(image);
  canvas.fill(p, Color{1, 0, 0, NAN});
  canvas.fill(rect(0, 0, 4, 4), Color{1, 0, 0, 1});
  EXPECT_EQ(image.pixel(2, 2).a, 255);
}

TEST(Affine, ScaleThenRotateThenTranslate) {
  const auto t = Affine::translate(10, 0).after(Affine::rotate(M_PI / 2)).after(Affine::scale(2, 1));
  const Point p = t.apply({1, 0});
  EXPECT_NEAR(p.x, 10, 1e-9);
  EXPECT_NEAR(p.y, 2, 1e-9);
}

TEST(Canvas, DrawsAtTheDeviceScale) {
  Image image(10, 10, 2);
  EXPECT_EQ(image.pixel_width(), 20);
  Canvas canvas(image);
  canvas.fill(rect(0, 0, 5, 5), Color{0, 1, 0, 1});
  EXPECT_EQ(image.pixel(9, 9).g, 255);
  EXPECT_EQ(image.pixel(10, 10).a, 0);
}

TEST(Canvas, ShadowOfAShapeOutsideTheClipShowsThroughIt) {
  Image image(20, 20, 1);
  Canvas canvas(image);
  canvas.save();
  canvas.clip(rect(0, 10, 20, 10));
  // The shape covers the top half, outside the clip; its shadow falls down.
  canvas.fill_with_shadow(rect(-10, -10, 40, 20), Color{1, 0, 0, 1}, {Color{0, 0, 1, 1}, 4, 0, 3});
  canvas.restore();
  EXPECT_EQ(image.pixel(10, 5).a, 0);  // the shape itself is clipped away
  const auto near = image.pixel(10, 11);
  EXPECT_GT(near.a, 100);
  EXPECT_EQ(near.r, 0);
  EXPECT_GT(near.b, 200);
  EXPECT_LT(image.pixel(10, 19).a, near.a);  // fading with distance
}

TEST(Canvas, GroupOpacityAppliesOnce) {
  Image image(4, 4, 1);
  Canvas canvas(image);
  canvas.begin_group();
  canvas.fill(rect(0, 0, 4, 4), Color{1, 1, 1, 1});
  canvas.fill(rect(0, 0, 4, 4), Color{1, 1, 1, 1});
  canvas.end_group(0.5);
  EXPECT_NEAR(image.pixel(1, 1).a, 128, 1);
}

TEST(Canvas, StrokeOfWidthZeroDrawsNothing) {
  Image image(4, 4, 1);
  Canvas canvas(image);
  canvas.stroke(rect(1, 1, 2, 2), Color{1, 1, 1, 1}, {0});
  EXPECT_EQ(image.pixel(1, 1).a, 0);
}

// A soft figure (a shadowed, antialiased disc) stamped at each offset looks
// as if drawn there; it is drawn once when the offsets are whole device
// pixels, and again at each place when they are not.
TEST(Canvas, AStampedFigureLooksDrawnAtEachPlace) {
  struct Case {
    double scale;
    Point offset;
    int draws;
  };
  const Case cases[] = {{1, {14, 0}, 1}, {2, {13.5, 1}, 1}, {1, {13.5, 0}, 2}, {2, {13.25, 0}, 2}};
  auto figure = [](Canvas& c, Point at) { soft_figure(c, at); };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << k.scale << ", offset " << k.offset.x);
    Image direct(32, 16, k.scale), stamped(32, 16, k.scale);
    {
      Canvas c(direct);
      c.fill(rect(0, 0, 32, 16), Color{0.1, 0.1, 0.1, 1});
      figure(c, {0, 0});
      figure(c, k.offset);
    }
    int draws = 0;
    {
      Canvas c(stamped);
      c.fill(rect(0, 0, 32, 16), Color{0.1, 0.1, 0.1, 1});
      c.stamp({-2, -2}, {18, 18}, {{0, 0}, k.offset}, [&](Canvas& on) {
        ++draws;
        figure(on, {0, 0});
      });
    }
    EXPECT_EQ(draws, k.draws);
    EXPECT_LE(worst_difference(direct, stamped), 2) << "rounding apart, the pictures are the same";
  }
}

TEST(Canvas, AKeptShadowMaskGivesTheSamePixels) {
  PictureCache cache(4);
  Image direct(20, 20, 2);
  {
    Canvas c(direct);
    soft_figure(c, {1, 2});
  }
  for (int frame = 0; frame < 3; ++frame) {
    Image kept(20, 20, 2);
    Canvas c(kept);
    soft_figure(c, {1, 2}, &cache);
    EXPECT_EQ(worst_difference(direct, kept), 0) << "frame " << frame;
  }
  EXPECT_EQ(cache.size(), 1u) << "one shape where it was: one mask";
  // The same shape half a device pixel over is another mask.
  Image moved(20, 20, 2);
  Canvas c(moved);
  soft_figure(c, {1.25, 2}, &cache);
  EXPECT_EQ(cache.size(), 2u);
}

// A kept picture is painted where a drawing would land, at the canvas' scale
// and pixel phase; another scale or phase draws it again.
TEST(Canvas, AKeptPictureLandsWhereADrawingWould) {
  struct Case {
    double scale;
    Point at;
    std::size_t drawn;  // pictures drawn in all, this case included
  };
  const Case cases[] = {{1, {0, 0}, 1}, {1, {3, 1}, 1}, {1, {0.5, 0}, 2}, {2, {0.5, 0}, 3}, {2, {0.75, 0}, 4}};
  PictureCache cache(8);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << k.scale << ", at " << k.at.x);
    Image direct(28, 24, k.scale);
    {
      Canvas c(direct);
      c.translate(k.at.x, k.at.y);
      soft_figure(c, {0, 0});
    }
    for (int frame = 0; frame < 2; ++frame) {
      Image kept(28, 24, k.scale);
      {
        Canvas c(kept);
        c.translate(k.at.x, k.at.y);
        c.draw_cached(cache, {1}, {-3, -3}, {23, 23}, [](Canvas& on) { soft_figure(on, {0, 0}); });
      }
      EXPECT_LE(worst_difference(direct, kept), 2) << "frame " << frame;
    }
    EXPECT_EQ(cache.drawn(), k.drawn);
  }
  // Painted through the clip like any drawing.
  Image clipped(28, 24, 1);
  Canvas c(clipped);
  c.clip(rect(0, 0, 6, 20));
  c.draw_cached(cache, {1}, {-3, -3}, {23, 23}, [](Canvas& on) { soft_figure(on, {0, 0}); });
  EXPECT_EQ(cache.drawn(), 4u);
  EXPECT_GT(clipped.pixel(5, 7).a, 0);
  EXPECT_EQ(clipped.pixel(8, 7).a, 0);
}

// Keys find their pictures as equal numbers do: a zero of either sign is
// the same key, and of many keys kept each finds its own.
TEST(Canvas, KeptPicturesAreFoundByEqualKeys) {
  PictureCache cache(8);
  Image image(28, 24, 1);
  Canvas c(image);
  auto draw = [&](std::vector<double> key) {
    c.draw_cached(cache, std::move(key), {-3, -3}, {23, 23}, [](Canvas& on) { soft_figure(on, {0, 0}); });
    return cache.drawn();
  };
  EXPECT_EQ(draw({0.0, 1.5}), 1u);
  EXPECT_EQ(draw({-0.0, 1.5}), 1u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(draw({static_cast<double>(i), 2.5}), 2u + i);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(draw({static_cast<double>(i), 2.5}), 7u);
  EXPECT_EQ(draw({0.0, 1.5, 0.0}), 8u) << "a longer key is another";
}

TEST(Canvas, AStampIsCutByTheClipLikeAnyDrawing) {
  Image image(20, 10, 1);
  Canvas c(image);
  c.clip(rect(10, 0, 10, 10));
  c.stamp({0, 0}, {5, 10}, {{0, 0}, {12, 0}}, [](Canvas& on) { on.fill(rect(0, 0, 5, 10), Color{1, 0, 0, 1}); });
  EXPECT_EQ(image.pixel(2, 5).a, 0) << "outside the clip";
  EXPECT_EQ(image.pixel(14, 5).r, 255) << "the copy inside it";
}

TEST(Image, WritesPngAndReportsAFailure) {
  Image image(2, 2, 1);
  EXPECT_FALSE(image.write_png("/nonexistent-dir/x.png").ok());
}

}  // namespace
}  // namespace talvex::viewkit
