#pragma once
// Pictures compared with the ones checked in under tests/island/goldens: a
// pixel differs when a premultiplied channel is off by more than 3, and a
// picture fails when more than 0.2 % of its pixels differ; the render and a
// picture of the differing pixels are then written beside the build for a
// person. TALVEX_UPDATE_GOLDENS=1 writes the renders as the new goldens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewkit/canvas.h"

namespace talvex::testing_support {

inline int premultiplied(std::uint8_t c, std::uint8_t a) { return (c * a + 127) / 255; }

inline ::testing::AssertionResult matches_golden(const viewkit::Image& image, const std::string& name) {
  const char* goldens = std::getenv("TALVEX_GOLDENS");
  if (!goldens) return ::testing::AssertionFailure() << "TALVEX_GOLDENS is not set";
  const std::string golden = std::string(goldens) + "/" + name + ".png";
  const char* update = std::getenv("TALVEX_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    const Status written = image.write_png(golden);
    if (!written) return ::testing::AssertionFailure() << written.error();
    return ::testing::AssertionSuccess();
  }
  auto expected = viewkit::Image::read_png(golden);
  if (!expected) return ::testing::AssertionFailure() << expected.error() << " (TALVEX_UPDATE_GOLDENS=1 writes it)";
  const viewkit::Image& want = *expected.value();
  const std::string out_dir = std::string(std::getenv("TALVEX_TEST_BINARY_DIR") ? std::getenv("TALVEX_TEST_BINARY_DIR") : ".") +
                              "/golden-failures";
  auto keep = [&] {
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    (void)image.write_png(out_dir + "/" + name + ".png");
  };
  if (want.pixel_width() != image.pixel_width() || want.pixel_height() != image.pixel_height()) {
    keep();
    return ::testing::AssertionFailure() << name << ": " << image.pixel_width() << "x" << image.pixel_height()
                                         << " rendered, " << want.pixel_width() << "x" << want.pixel_height()
                                         << " expected; the render is in " << out_dir;
  }
  const int w = image.pixel_width(), h = image.pixel_height();
  viewkit::Image diff(w, h, 1);
  long differing = 0;
  {
    viewkit::Canvas canvas(diff);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto a = image.pixel(x, y);
        const auto b = want.pixel(x, y);
        const bool off = std::abs(premultiplied(a.r, a.a) - premultiplied(b.r, b.a)) > 3 ||
                         std::abs(premultiplied(a.g, a.a) - premultiplied(b.g, b.a)) > 3 ||
                         std::abs(premultiplied(a.b, a.a) - premultiplied(b.b, b.a)) > 3 || std::abs(a.a - b.a) > 3;
        if (!off) continue;
        ++differing;
        const double fx = x, fy = y;
        canvas.fill(viewkit::Path().move_to({fx, fy}).line_to({fx + 1, fy}).line_to({fx + 1, fy + 1}).line_to({fx, fy + 1}).close(),
                    viewkit::Color{1, 0, 0, 1});
      }
    }
  }
  const double share = static_cast<double>(differing) / (static_cast<double>(w) * h);
  if (share <= 0.002) return ::testing::AssertionSuccess();
  keep();
  (void)diff.write_png(out_dir + "/" + name + ".diff.png");
  return ::testing::AssertionFailure() << name << ": " << differing << " of " << w * h << " pixels differ; the render and "
                                       << name << ".diff.png are in " << out_dir;
}

}  // namespace talvex::testing_support
