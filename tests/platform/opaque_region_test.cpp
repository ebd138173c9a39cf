#include "platform/opaque_region.h"

#include <gdk/gdk.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>

#include <gtest/gtest.h>

namespace talvex::platform {
namespace {

// GDK's region of the box's pixels: the box copied out and read by GDK, as
// the island panel did before reading in place.
cairo_region_t* gdk_region(cairo_surface_t* image, const cairo_rectangle_int_t& box) {
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
  cairo_t* cr = cairo_create(part);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image, -box.x, -box.y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(part);
  cairo_surface_destroy(part);
  cairo_region_translate(region, box.x, box.y);
  return region;
}

// The same pixels (an empty region may keep the box it was moved to).
bool same_pixels(const cairo_region_t* a, const cairo_region_t* b) {
  cairo_region_t* left = cairo_region_copy(a);
  cairo_region_xor(left, b);
  const bool same = cairo_region_is_empty(left);
  cairo_region_destroy(left);
  return same;
}

// Premultiplied pixels of the given alpha, with colour below it.
cairo_surface_t* image_of(int width, int height, auto alpha_at) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t a = alpha_at(x, y) & 0xff;
      const std::uint32_t pixel = a << 24 | (a / 2) << 16 | (a / 3) << 8 | a / 4;
      std::memcpy(data + y * stride + 4 * x, &pixel, sizeof pixel);
    }
  }
  cairo_surface_mark_dirty(image);
  return image;
}

TEST(OpaqueRegion, KeepsThePixelsGdkKeeps) {
  std::mt19937 random(7);
  struct Case {
    const char* name;
    std::function<std::uint32_t(int, int)> alpha;
    cairo_rectangle_int_t box;
  };
  const Case cases[] = {
      {"every alpha level in turn", [](int x, int y) { return static_cast<std::uint32_t>(x + 16 * y); }, {0, 0, 16, 16}},
      {"random alpha, an inner box", [&](int, int) { return random(); }, {3, 2, 9, 11}},
      {"random alpha near half", [&](int, int) { return 120 + random() % 16; }, {0, 0, 16, 16}},
      {"clear", [](int, int) { return 0u; }, {2, 2, 10, 10}},
      {"opaque", [](int, int) { return 255u; }, {1, 4, 14, 5}},
      {"a box partly outside", [&](int, int) { return random(); }, {-4, 10, 12, 12}},
      {"an empty box", [](int, int) { return 255u; }, {5, 5, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cairo_surface_t* image = image_of(16, 16, c.alpha);
    cairo_region_t* ours = opaque_region(image, c.box);
    cairo_region_t* theirs = c.box.width > 0 && c.box.height > 0 ? gdk_region(image, c.box) : cairo_region_create();
    EXPECT_TRUE(same_pixels(ours, theirs))
        << cairo_region_num_rectangles(ours) << " rectangles against " << cairo_region_num_rectangles(theirs);
    cairo_region_destroy(ours);
    cairo_region_destroy(theirs);
    cairo_surface_destroy(image);
  }
}

// True exactly when GDK's region of the box is the whole box.
TEST(OpaqueRegion, OpaqueThroughoutWhenGdkKeepsTheWholeBox) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(int, int)> alpha;
    cairo_rectangle_int_t box;
    bool expected;
  };
  const Case cases[] = {
      {"opaque", [](int, int) { return 255u; }, {1, 4, 14, 5}, true},
      {"just half opaque", [](int, int) { return 128u; }, {0, 0, 16, 16}, true},
      {"one pixel below half in the box's last corner",
       [](int x, int y) { return x == 10 && y == 8 ? 127u : 255u; }, {3, 2, 8, 7}, false},
      {"the same pixel just outside the box", [](int x, int y) { return x == 10 && y == 8 ? 0u : 255u; },
       {3, 2, 7, 7}, true},
      {"opaque, a box partly outside", [](int, int) { return 255u; }, {-1, 0, 4, 4}, false},
      {"opaque, a box past the right edge", [](int, int) { return 255u; }, {10, 0, 7, 4}, false},
      {"an empty box", [](int, int) { return 255u; }, {5, 5, 0, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cairo_surface_t* image = image_of(16, 16, c.alpha);
    EXPECT_EQ(opaque_throughout(image, c.box), c.expected);
    if (c.box.x >= 0 && c.box.width > 0 && c.box.x + c.box.width <= 16) {
      cairo_region_t* theirs = gdk_region(image, c.box);
      cairo_region_t* box = cairo_region_create_rectangle(&c.box);
      EXPECT_EQ(same_pixels(theirs, box), c.expected);
      cairo_region_destroy(box);
      cairo_region_destroy(theirs);
    }
    cairo_surface_destroy(image);
  }
}

}  // namespace
}  // namespace talvex::platform
