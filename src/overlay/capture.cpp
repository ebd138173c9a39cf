#include "overlay/capture.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include "common/base64.h"

namespace talvex::overlay {
namespace {

bool holds(const Rect& f, Point p) { return p.x >= f.x && p.y >= f.y && p.x < f.x + f.width && p.y < f.y + f.height; }

std::int64_t round_away(double v) { return static_cast<std::int64_t>(std::round(v)); }

}  // namespace

std::uint32_t capture_max_edge(std::optional<std::uint32_t> given) {
  if (!given) return kDefaultMaxEdge;
  return std::clamp<std::uint32_t>(*given, 320, 2560);
}

std::vector<OverlayDisplay> screen_capture_order(std::vector<OverlayDisplay> displays, std::optional<Point> pointer) {
  std::stable_sort(displays.begin(), displays.end(), [&pointer](const OverlayDisplay& a, const OverlayDisplay& b) {
    const bool ha = pointer && holds(a.frame, *pointer);
    const bool hb = pointer && holds(b.frame, *pointer);
    if (ha != hb) return ha;
    if (a.is_primary != b.is_primary) return a.is_primary;
    if (const auto c = std::strong_order(a.frame.x, b.frame.x); c != 0) return c < 0;
    return std::strong_order(a.frame.y, b.frame.y) < 0;
  });
  return displays;
}

std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_edge) {
  const std::uint32_t longer = std::max(w, h);
  if (longer <= max_edge) return {w, h};
  const double scale = static_cast<double>(max_edge) / longer;
  const auto side = [scale](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>(1, round_away(v * scale)));
  };
  return {side(w), side(h)};
}

platform::RgbaImage resize_triangle(const platform::RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  if (image.width == width && image.height == height) return image;
  platform::RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  if (image.width == 0 || image.height == 0) return out;
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  // Each output pixel averages the source pixels under a triangle as wide as
  // the scale (at least one pixel), so shrinking does not alias.
  const double rx = std::max(1.0, sx);
  const double ry = std::max(1.0, sy);
  for (std::uint32_t y = 0; y < height; ++y) {
    const double cy = (y + 0.5) * sy - 0.5;
    const auto y0 = static_cast<std::int64_t>(std::floor(cy - ry));
    const auto y1 = static_cast<std::int64_t>(std::ceil(cy + ry));
    for (std::uint32_t x = 0; x < width; ++x) {
      const double cx = (x + 0.5) * sx - 0.5;
      const auto x0 = static_cast<std::int64_t>(std::floor(cx - rx));
      const auto x1 = static_cast<std::int64_t>(std::ceil(cx + rx));
      double sum[4] = {0, 0, 0, 0};
      double total = 0;
      for (std::int64_t j = std::max<std::int64_t>(0, y0); j <= std::min<std::int64_t>(image.height - 1, y1); ++j) {
        const double wy = std::max(0.0, 1.0 - std::abs(j - cy) / ry);
        if (wy == 0) continue;
        for (std::int64_t i = std::max<std::int64_t>(0, x0); i <= std::min<std::int64_t>(image.width - 1, x1); ++i) {
          const double w = wy * std::max(0.0, 1.0 - std::abs(i - cx) / rx);
          if (w == 0) continue;
          const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(j) * image.width + i) * 4];
          for (int c = 0; c < 4; ++c) sum[c] += w * p[c];
          total += w;
        }
      }
      std::uint8_t* q = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) {
        q[c] = total > 0 ? static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / total), 0L, 255L)) : 0;
      }
    }
  }
  return out;
}

Result<std::string, std::string> encode_jpeg80(const platform::RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
    return Err(std::string("empty picture"));
  }
  tjhandle handle = tjInitCompress();
  if (!handle) return Err(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The fourth byte is skipped: alpha is dropped.
  const int rc = tjCompress2(handle, image.pixels.data(), static_cast<int>(image.width), 0,
                             static_cast<int>(image.height), TJPF_RGBX, &buffer, &size, TJSAMP_420, 80, 0);
  Result<std::string, std::string> out = rc == 0 ? Result<std::string, std::string>(std::string(reinterpret_cast<char*>(buffer), size))
                                                 : Result<std::string, std::string>(Err(std::string(tjGetErrorStr2(handle))));
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

Result<CaptureResult, std::string> capture_screens(const CaptureParts& parts, std::uint32_t max_edge) {
  CaptureResult result;
  result.scene.counters = parts.counters ? parts.counters() : InputCounters{};
  result.scene.agent_input_count = parts.agent_inputs ? parts.agent_inputs() : 0;
  result.scene.windows = parts.windows ? parts.windows() : WindowList{};
  TALVEX_TRY_ASSIGN(auto displays, parts.displays());
  std::optional<Point> pointer;
  const auto primary = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.is_primary; });
  if (primary != displays.end() && parts.pointer) {
    if (auto p = parts.pointer()) pointer = Point{p->x, primary->frame.height - p->y};
  }
  result.displays = screen_capture_order(std::move(displays), pointer);
  std::uint32_t position = 0;
  for (const auto& d : result.displays) {
    ++position;
    auto picture = parts.picture(d.id);
    if (!picture.ok()) return Err("visual overlay: capture display " + std::to_string(d.id) + ": " + picture.error());
    const auto [w, h] = scaled_size(picture->width, picture->height, max_edge);
    const platform::RgbaImage scaled = resize_triangle(*picture, w, h);
    auto jpeg = encode_jpeg80(scaled);
    if (!jpeg.ok()) return Err("visual overlay: encode screenshot: " + jpeg.error());
    const bool has_cursor = pointer && holds(d.frame, *pointer);
    nlohmann::ordered_json record;
    record["screen"] = position;
    record["displayId"] = d.id;
    record["isPrimary"] = d.is_primary;
    record["hasCursor"] = has_cursor;
    record["frame"] = {{"x", d.frame.x}, {"y", d.frame.y}, {"width", d.frame.width}, {"height", d.frame.height}};
    record["scaleFactor"] = d.scale_factor;
    record["imageWidth"] = w;
    record["imageHeight"] = h;
    if (has_cursor && d.frame.width > 0 && d.frame.height > 0) {
      record["cursor"] = {{"x", round_away((pointer->x - d.frame.x) * w / d.frame.width)},
                          {"y", round_away((pointer->y - d.frame.y) * h / d.frame.height)}};
    } else {
      record["cursor"] = nullptr;
    }
    record["dataUrl"] = "data:image/jpeg;base64," + base64::encode(*jpeg);
    result.records.push_back(std::move(record));
    CaptureScreen screen;
    screen.display_id = d.id;
    screen.frame = d.frame;
    screen.image_width = w;
    screen.image_height = h;
    screen.gray = rgba_to_gray(scaled.pixels);
    result.scene.screens.push_back(std::move(screen));
  }
  return result;
}

nlohmann::ordered_json store_capture(OverlayRecordLock& state, CaptureResult result) {
  auto out = nlohmann::ordered_json::array();
  std::uint64_t id = 0;
  {
    auto record = state.lock_ignoring_poison();
    id = ++record->capture_counter;
    record->last_capture = LastCapture{id, std::make_shared<const CaptureScene>(std::move(result.scene))};
    record->displays = std::move(result.displays);
  }
  for (auto& r : result.records) {
    r["captureId"] = id;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace talvex::overlay
