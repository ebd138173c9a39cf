#include "platform/opaque_region.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvex::platform {

cairo_region_t* opaque_region(cairo_surface_t* image, const cairo_rectangle_int_t& box) {
  cairo_surface_flush(image);
  const int x0 = std::max(box.x, 0), y0 = std::max(box.y, 0);
  const int x1 = std::min(box.x + box.width, cairo_image_surface_get_width(image));
  const int y1 = std::min(box.y + box.height, cairo_image_surface_get_height(image));
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::vector<cairo_rectangle_int_t> runs;
  auto opaque = [](const unsigned char* row, int x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, row + 4 * x, sizeof pixel);
    return (pixel >> 24) >= 0x80;
  };
  for (int y = y0; data && y < y1; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = x0; x < x1;) {
      if (!opaque(row, x)) {
        ++x;
        continue;
      }
      const int from = x;
      while (x < x1 && opaque(row, x)) ++x;
      runs.push_back({from, y, x - from, 1});
    }
  }
  return cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size()));
}

bool opaque_throughout(cairo_surface_t* image, const cairo_rectangle_int_t& box) {
  cairo_surface_flush(image);
  if (box.width <= 0 || box.height <= 0 || box.x < 0 || box.y < 0 ||
      box.x + box.width > cairo_image_surface_get_width(image) ||
      box.y + box.height > cairo_image_surface_get_height(image)) {
    return false;
  }
  const unsigned char* data = cairo_image_surface_get_data(image);
  if (!data) return false;
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = box.y; y < box.y + box.height; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride + 4 * box.x;
    for (int x = 0; x < box.width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, row + 4 * x, sizeof pixel);
      if ((pixel >> 24) < 0x80) return false;
    }
  }
  return true;
}

}  // namespace talvex::platform
