#include "island/island_shape.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace talvex::island {
namespace {

using viewkit::Path;
// Not "Point": in a unity batch a using-declaration here would change what
// later headers of the island mean by it.
using ViewPoint = viewkit::Point;

// The path's end points in order: the corners and the shoulders' ends.
std::vector<ViewPoint> ends(const Path& p) {
  std::vector<ViewPoint> out;
  for (const auto& e : p.elements()) {
    if (e.op == Path::Op::cubic) out.push_back(e.p[2]);
    if (e.op == Path::Op::move || e.op == Path::Op::line) out.push_back(e.p[0]);
  }
  return out;
}

TEST(IslandShape, PathsWithTheirCaps) {
  struct Case {
    const char* what;
    IslandShape shape;
    double w, h;
    std::vector<ViewPoint> points;
  };
  const Case cases[] = {
      {"plain", {8, 12}, 200, 32,
       {{0, 0}, {8, 8}, {8, 20}, {20, 32}, {180, 32}, {192, 20}, {192, 8}, {200, 0}}},
      // A narrow outline takes a quarter of its width as the shoulder, and the
      // corner at most half of what is left.
      {"narrow", {8, 12}, 20, 32, {{0, 0}, {5, 5}, {5, 27}, {10, 32}, {10, 32}, {15, 27}, {15, 5}, {20, 0}}},
      // A low outline limits the corner to its height less the shoulder.
      {"low", {8, 22}, 200, 12, {{0, 0}, {8, 8}, {8, 8}, {12, 12}, {188, 12}, {192, 8}, {192, 8}, {200, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ends(c.shape.path(0, 0, c.w, c.h)), c.points) << c.what;
}

TEST(IslandShape, RootRadiusAndMix) {
  EXPECT_EQ(root_shape(true, 10), (IslandShape{8, 22}));
  EXPECT_EQ(root_shape(false, 18), (IslandShape{8, 9}));
  EXPECT_EQ(root_shape(false, 40), (IslandShape{8, 12}));
  EXPECT_EQ(IslandShape::mix({8, 12}, {8, 22}, 0.5), (IslandShape{8, 17}));
}

TEST(IslandShape, OutlineStrokedOnlyWhenExpanded) {
  for (bool expanded : {false, true}) {
    viewkit::Image image(200, 80, 2);
    viewkit::Canvas canvas(image);
    viewkit::render(canvas, viewkit::place(island_outline(expanded, 200, 80), {0, 0, 200, 80}));
    const auto body = image.pixel(200, 80);
    EXPECT_EQ(body.a, 255);
    EXPECT_EQ(body.r, 0);
    // The left edge of the body below the shoulder.
    const auto edge = image.pixel(16, 80);
    if (expanded) {
      EXPECT_GT(edge.r, 5) << "stroked";
    } else {
      EXPECT_EQ(edge.r, 0);
    }
    EXPECT_EQ(image.pixel(2, 78).a, 0);  // outside, beside the shoulder
    if (const char* dir = std::getenv("TALVEX_TEST_BINARY_DIR"); dir && expanded) {
      EXPECT_TRUE(image.write_png(std::string(dir) + "/island_outline.png").ok());
    }
  }
}

}  // namespace
}  // namespace talvex::island
