// The overlay capture over scripted displays, pictures and a pointer.

#include "overlay/capture.h"

#include <gtest/gtest.h>

#include "common/base64.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;

// Width and height from a baseline JPEG's frame header.
std::pair<int, int> jpeg_size(const std::string& bytes) {
  for (std::size_t i = 2; i + 8 < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) != 0xFF) return {-1, -1};
    const auto marker = static_cast<unsigned char>(bytes[i + 1]);
    const auto length = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
    if (marker == 0xC0) {
      const int h = (static_cast<unsigned char>(bytes[i + 5]) << 8) | static_cast<unsigned char>(bytes[i + 6]);
      const int w = (static_cast<unsigned char>(bytes[i + 7]) << 8) | static_cast<unsigned char>(bytes[i + 8]);
      return {w, h};
    }
    i += 2 + length;
  }
  return {-1, -1};
}

struct Scripted {
  std::vector<OverlayDisplay> displays{{1, {0, 0, 1440, 900}, true}, {2, {1440, 0, 1920, 1080}, false}};
  std::optional<Point> pointer = Point{1500, 800};  // bottom-left: 100 below the secondary's top
  std::map<std::uint32_t, Status> failures;
  CaptureParts parts() {
    CaptureParts p;
    p.counters = [] { return InputCounters{1, 2, 3, 4, 5}; };
    p.agent_inputs = [] { return std::uint64_t{7}; };
    p.windows = [] { return WindowList{{9, 3, "Files", 0, {0, 0, 10, 10}}}; };
    p.displays = [this] { return Result<std::vector<OverlayDisplay>, std::string>(displays); };
    p.pointer = [this] { return pointer; };
    p.picture = [this](std::uint32_t id) -> Result<platform::RgbaImage> {
      if (auto it = failures.find(id); it != failures.end()) return fail(it->second.error());
      const auto& d = id == 1 ? displays[0] : displays[1];
      return platform::solid_image(static_cast<std::uint32_t>(d.frame.width), static_cast<std::uint32_t>(d.frame.height),
                                   200, 10, 10);
    };
    return p;
  }
};

TEST(OverlayCapture, SizesAndEdges) {
  const struct {
    std::optional<std::uint32_t> given;
    std::uint32_t w, h, ew, eh;
  } cases[] = {
      {std::nullopt, 2880, 1800, 1280, 800}, {100, 2880, 1800, 320, 200}, {5000, 2880, 1800, 2560, 1600},
      {std::nullopt, 1024, 768, 1024, 768},  {std::nullopt, 1, 10000, 1, 1280},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaled_size(c.w, c.h, capture_max_edge(c.given)), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
  }
  const auto small = resize_triangle(platform::solid_image(40, 20, 10, 200, 30), 4, 2);
  ASSERT_EQ(small.pixels.size(), 4u * 2 * 4);
  EXPECT_EQ(small.pixels[1], 200);
}

TEST(OverlayCapture, ThePointersDisplayComesFirstAndTheSceneIsKept) {
  Scripted s;
  auto taken = capture_screens(s.parts(), 1280);
  ASSERT_TRUE(taken.ok()) << taken.error();
  ASSERT_EQ(taken->records.size(), 2u);
  const auto& first = taken->records[0];
  EXPECT_EQ(first["displayId"], 2);
  EXPECT_EQ(first["screen"], 1);
  EXPECT_EQ(first["hasCursor"], true);
  EXPECT_EQ(first["imageWidth"], 1280);
  EXPECT_EQ(first["imageHeight"], 720);
  EXPECT_EQ(first["cursor"].dump(), R"({"x":40,"y":67})");  // (60, 100) of 1920 x 1080, scaled by 2/3
  EXPECT_TRUE(taken->records[1]["cursor"].is_null());
  const std::string url = first["dataUrl"];
  ASSERT_EQ(url.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(jpeg_size(*base64::decode(url.substr(23))), std::make_pair(1280, 720));
  EXPECT_EQ(taken->scene.agent_input_count, 7u);
  EXPECT_EQ(taken->scene.screens[0].gray.size(), 1280u * 720);
  EXPECT_EQ(taken->scene.windows.size(), 1u);

  OverlayRecordLock state;
  auto answer = store_capture(state, std::move(*taken));
  EXPECT_EQ(answer[0]["captureId"], 1);
  EXPECT_EQ(std::string(answer[0].begin().key()), "screen");
  EXPECT_EQ(state.lock_ignoring_poison()->displays.front().id, 2u);
  auto second = capture_screens(s.parts(), 1280);
  EXPECT_EQ(store_capture(state, std::move(*second))[1]["captureId"], 2);
  EXPECT_EQ(state.lock_ignoring_poison()->last_capture->id, 2u);
}

TEST(OverlayCapture, OrderAndFailures) {
  const std::vector<OverlayDisplay> displays{
      {1, {100, 0, 10, 10}, false}, {2, {-100, 5, 10, 10}, false}, {3, {-100, -5, 10, 10}, false}, {4, {500, 0, 10, 10}, true}};
  std::vector<std::uint32_t> ids;
  for (const auto& d : screen_capture_order(displays, std::nullopt)) ids.push_back(d.id);
  EXPECT_EQ(ids, std::vector<std::uint32_t>({4, 3, 2, 1}));

  Scripted s;
  s.failures[1] = fail("refused");
  auto taken = capture_screens(s.parts(), 1280);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "visual overlay: capture display 1: refused");
  s.failures.clear();
  s.pointer.reset();
  s.displays[0].is_primary = false;
  taken = capture_screens(s.parts(), 320);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->records[0]["hasCursor"], false);
}

}  // namespace
}  // namespace talvex::overlay
