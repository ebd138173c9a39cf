#include "activity/capture.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/json_write.h"
#include "common/log.h"

namespace talvex::activity {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCaptureTarget = "talvex_lib::features::platform_feature::capture";
constexpr std::array<std::string_view, 2> kFormats{"png", "jpeg"};

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

template <typename T>
json::ReadResult<std::optional<T>> optional_field(const json::Value& v,
                                                  const std::function<json::ReadResult<T>(const json::Value&)>& read) {
  if (v.is_null()) return std::optional<T>();
  TALVEX_TRY_ASSIGN(auto r, read(v));
  return std::optional<T>(std::move(r));
}

// A record in object or array form; the array form must hold every field.
json::ReadResult<std::vector<bool>> read_fields(const json::Value& v, std::string_view name,
                                                std::span<const std::string_view> fields,
                                                const json::FieldReader& on_field) {
  if (v.is_array() && v.items.size() != fields.size()) {
    return fail_with(json::invalid_length(v.items.size(),
                                          std::string(name) + " with " + std::to_string(fields.size()) + " elements"));
  }
  return json::read_record(v, {name, fields, true}, on_field);
}

Result<platform::MonitorDesc> choose_monitor(const CaptureEnv& env) {
  auto monitors = env.source->monitors();
  if (!monitors.ok()) return fail("Failed to get monitors: " + monitors.error());
  if (monitors->empty()) return fail("No monitor found");
  for (const auto& m : *monitors) {
    if (m.is_primary) return m;
  }
  return monitors->front();
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

Result<fs::path> default_capture_path(const CaptureEnv& env, const std::string& stem, ImageFormat format) {
  TALVEX_TRY_ASSIGN(auto folder, captures_folder(env));
  const std::int64_t ms = env.now_ms ? env.now_ms() : 0;
  return folder / (stem + "-" + std::to_string(ms < 0 ? 0 : ms) + "." + std::string(extension_of(format)));
}

CaptureResult answer_from_cache(const std::string& path, ImageFormat format) {
  const auto dims = read_image_dimensions(path);
  CaptureResult r{path, 0, 0, format, true};
  if (dims.ok()) std::tie(r.width, r.height) = *dims;
  return r;
}

}  // namespace

std::string debug_notation(const std::optional<std::string>& v) {
  return v ? "Some(" + json::quoted(*v) + ")" : "None";
}
std::string debug_notation(const std::optional<std::uint32_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}
std::string debug_notation(const std::optional<ImageFormat>& v) {
  if (!v) return "None";
  return *v == ImageFormat::Png ? "Some(Png)" : "Some(Jpeg)";
}

json::ReadResult<ImageFormat> read_image_format(const json::Value& v) {
  TALVEX_TRY_ASSIGN(auto index, json::read_unit_variant(v, kFormats));
  return index == 0 ? ImageFormat::Png : ImageFormat::Jpeg;
}

json::ReadResult<CropRect> read_crop_rect(const json::Value& v) {
  static constexpr std::array<std::string_view, 4> kFields{"x", "y", "width", "height"};
  CropRect out;
  auto seen = read_fields(v, "struct CropRect", kFields, [&](std::size_t i, const json::Value& f) -> Result<void, json::Error> {
    if (i < 2) {
      TALVEX_TRY_ASSIGN(auto n, json::read_i32(f));
      (i == 0 ? out.x : out.y) = n;
    } else {
      TALVEX_TRY_ASSIGN(auto n, json::read_u32(f));
      (i == 2 ? out.width : out.height) = n;
    }
    return {};
  });
  if (!seen.ok()) return fail_with(std::move(seen).error());
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!(*seen)[i]) return fail_with(json::missing_field(kFields[i]));
  }
  return out;
}

json::ReadResult<CaptureOptions> read_capture_options(const json::Value& v) {
  static constexpr std::array<std::string_view, 4> kFields{"format", "save_to", "turn_key", "crop"};
  CaptureOptions out;
  if (v.is_null()) return out;
  auto seen = read_fields(v, "struct CaptureOptions", kFields, [&](std::size_t i, const json::Value& f) -> Result<void, json::Error> {
    switch (i) {
      case 0: {
        TALVEX_TRY_ASSIGN(out.format, optional_field<ImageFormat>(f, read_image_format));
        break;
      }
      case 1:
      case 2: {
        TALVEX_TRY_ASSIGN(auto r, optional_field<std::string>(f, json::read_string));
        (i == 1 ? out.save_to : out.turn_key) = r;
        break;
      }
      default: {
        TALVEX_TRY_ASSIGN(out.crop, optional_field<CropRect>(f, read_crop_rect));
      }
    }
    return {};
  });
  if (!seen.ok()) return fail_with(std::move(seen).error());
  return out;
}

json::ReadResult<WindowMatcher> read_window_matcher(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> kFields{"id", "app_name", "title"};
  WindowMatcher out;
  auto seen = read_fields(v, "struct WindowMatcher", kFields, [&](std::size_t i, const json::Value& f) -> Result<void, json::Error> {
    if (i == 0) {
      TALVEX_TRY_ASSIGN(out.id, optional_field<std::uint32_t>(f, json::read_u32));
    } else {
      TALVEX_TRY_ASSIGN(auto r, optional_field<std::string>(f, json::read_string));
      (i == 1 ? out.app_name : out.title) = r;
    }
    return {};
  });
  if (!seen.ok()) return fail_with(std::move(seen).error());
  return out;
}

std::string_view extension_of(ImageFormat format) { return format == ImageFormat::Png ? "png" : "jpg"; }
std::string_view mime_of(ImageFormat format) { return format == ImageFormat::Png ? "image/png" : "image/jpeg"; }
std::string_view name_of(ImageFormat format) { return format == ImageFormat::Png ? "png" : "jpeg"; }

platform::RgbaImage crop_image(const platform::RgbaImage& image, const CropRect& crop) {
  const std::uint32_t x0 = std::min<std::uint32_t>(crop.x < 0 ? 0 : static_cast<std::uint32_t>(crop.x), image.width);
  const std::uint32_t y0 = std::min<std::uint32_t>(crop.y < 0 ? 0 : static_cast<std::uint32_t>(crop.y), image.height);
  const std::uint32_t w0 = std::min(crop.width, image.width - x0);
  const std::uint32_t h0 = std::min(crop.height, image.height - y0);
  platform::RgbaImage out{w0, h0, {}};
  out.pixels.reserve(static_cast<std::size_t>(w0) * h0 * 4);
  for (std::uint32_t row = 0; row < h0; ++row) {
    const auto start = image.pixels.begin() + ((static_cast<std::ptrdiff_t>(y0 + row) * image.width + x0) * 4);
    out.pixels.insert(out.pixels.end(), start, start + static_cast<std::ptrdiff_t>(w0) * 4);
  }
  return out;
}

Result<std::string> encode_jpeg(const platform::RgbaImage& image, int quality) {
  tjhandle handle = tjInitCompress();
  if (!handle) return fail(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The fourth byte of each pixel is skipped: alpha is dropped, not blended.
  const int rc = tjCompress2(handle, image.pixels.data(), static_cast<int>(image.width), 0,
                             static_cast<int>(image.height), TJPF_RGBX, &buffer, &size, TJSAMP_420, quality, 0);
  Result<std::string> out = rc == 0 ? Result<std::string>(std::string(reinterpret_cast<char*>(buffer), size))
                                    : Result<std::string>(fail(std::string(tjGetErrorStr2(handle))));
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

Result<std::string> encode_png(const platform::RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  if (image.width == 0 || image.height == 0) return fail("an image without pixels cannot be written as PNG");
  png_alloc_size_t size = 0;
  // The simplified interface keeps libpng's error jump inside libpng.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return fail(std::move(message));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return fail(std::move(message));
  }
  out.resize(size);
  return out;
}

Result<std::string> jpeg_data_url(const platform::RgbaImage& image) {
  auto jpeg = encode_jpeg(image);
  if (!jpeg.ok()) return fail("Failed to encode image: " + jpeg.error());
  return "data:image/jpeg;base64," + base64::encode(*jpeg);
}

Result<std::pair<std::uint32_t, std::uint32_t>> read_image_dimensions(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  std::string head(64 * 1024, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  if (got >= 24 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(p + 12, "IHDR", 4) == 0) {
    return std::pair{be32(p + 16), be32(p + 20)};
  }
  if (got >= 2 && p[0] == 0xFF && p[1] == 0xD8) {
    // Walk the segments to the first start-of-frame.
    std::size_t at = 2;
    while (at + 4 <= got) {
      if (p[at] != 0xFF) return fail("corrupt JPEG header");
      const unsigned marker = p[at + 1];
      if (marker == 0xFF) {
        ++at;
        continue;
      }
      const std::size_t length = (std::size_t(p[at + 2]) << 8) | p[at + 3];
      const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (at + 9 > got) break;
        return std::pair{static_cast<std::uint32_t>((p[at + 7] << 8) | p[at + 8]),
                         static_cast<std::uint32_t>((p[at + 5] << 8) | p[at + 6])};
      }
      if (length < 2) return fail("corrupt JPEG header");
      at += 2 + length;
    }
    return fail("truncated JPEG header");
  }
  return fail("not a PNG or JPEG image");
}

std::string app_slug(std::string_view app_name) {
  std::string out;
  // Per character (not per byte): a multi-byte character becomes one "_".
  for (std::size_t i = 0; i < app_name.size();) {
    const unsigned char c = static_cast<unsigned char>(app_name[i]);
    std::size_t length = 1;
    if (c >= 0xF0) length = 4;
    else if (c >= 0xE0) length = 3;
    else if (c >= 0xC0) length = 2;
    const bool alnum = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    out += alnum ? static_cast<char>(c) : '_';
    i += length;
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool window_matches(const platform::WindowDesc& window, const WindowMatcher& matcher) {
  if (matcher.id && window.id != *matcher.id) return false;
  if (matcher.app_name && lower(window.app_name).find(lower(*matcher.app_name)) == std::string::npos) return false;
  if (matcher.title && lower(window.title).find(lower(*matcher.title)) == std::string::npos) return false;
  return true;
}

Result<fs::path> captures_folder(const CaptureEnv& env) {
  fs::path base;
  if (env.temp_dir) {
    base = env.temp_dir();
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  }
  const fs::path folder = base / "talvex-captures";
  std::error_code ignored;
  fs::create_directories(base, ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("create " + folder.string() + ": " + errno_text(errno));
  }
  // Pictures of the screen stay readable by us alone: the folder must be our
  // own real folder, never a link or someone else's.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(folder.string() + ": " + errno_text(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail(folder.string() + " is not our own folder");
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(folder.string() + ": " + errno_text(errno));
  }
  return folder;
}

std::optional<std::string> CaptureTurnCache::lookup(const std::string& key) {
  std::optional<std::string> path;
  if (auto guard = map_.lock()) {
    const auto it = (*guard)->find(key);
    if (it != (*guard)->end()) path = it->second;
  }
  std::error_code ec;
  if (path && !fs::exists(*path, ec)) return std::nullopt;  // gone: skipped, not removed
  return path;
}

void CaptureTurnCache::insert(const std::string& key, const std::string& path) {
  if (auto guard = map_.lock()) (**guard)[key] = path;
}

void CaptureTurnCache::reset() {
  if (auto guard = map_.lock()) (*guard)->clear();
}

CaptureTurnCache& capture_turn_cache() {
  static auto* cache = new CaptureTurnCache;  // never destroyed: tasks may outlive exit
  return *cache;
}

Result<std::string> capture_primary_data_url(const CaptureEnv& env) {
  TALVEX_TRY_ASSIGN(auto monitor, choose_monitor(env));
  auto image = env.source->capture_monitor(monitor.id);
  if (!image.ok()) return fail("Failed to capture screen: " + image.error());
  return jpeg_data_url(*image);
}

Result<std::vector<ScreenCaptureItem>> capture_all_monitors(const CaptureEnv& env) {
  auto monitors = env.source->monitors();
  if (!monitors.ok()) return fail("Failed to get monitors: " + monitors.error());
  std::vector<ScreenCaptureItem> out;
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    const auto& m = (*monitors)[i];
    auto image = env.source->capture_monitor(m.id);
    if (!image.ok()) return fail("Failed to capture monitor " + std::to_string(i) + ": " + image.error());
    TALVEX_TRY_ASSIGN(auto url, jpeg_data_url(*image));
    out.push_back({i, m.is_primary, image->width, image->height, std::move(url)});
  }
  return out;
}

Result<std::pair<double, double>> primary_monitor_size(const CaptureEnv& env) {
  TALVEX_TRY_ASSIGN(auto monitor, choose_monitor(env));
  return std::pair{static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
}

Result<std::string> capture_area_data_url(const CaptureEnv& env, const CropRect& area) {
  TALVEX_TRY_ASSIGN(auto monitor, choose_monitor(env));
  auto image = env.source->capture_monitor(monitor.id);
  if (!image.ok()) return fail("Failed to capture screen: " + image.error());
  return jpeg_data_url(crop_image(*image, area));
}

Result<std::vector<platform::MonitorDesc>> list_monitor_infos(const CaptureEnv& env) {
  auto monitors = env.source->monitors();
  if (!monitors.ok()) return fail("Failed to get monitors: " + monitors.error());
  return std::move(*monitors);
}

Result<std::vector<platform::WindowDesc>> list_window_infos(const CaptureEnv& env) {
  auto windows = env.source->windows();
  if (!windows.ok()) return fail("Failed to enumerate windows: " + windows.error());
  return std::move(*windows);
}

Result<std::pair<std::uint32_t, std::uint32_t>> write_capture_image(const platform::RgbaImage& image,
                                                                    const std::optional<CropRect>& crop,
                                                                    ImageFormat format, const fs::path& path) {
  const platform::RgbaImage kept = crop ? crop_image(image, *crop) : image;
  auto encoded = format == ImageFormat::Jpeg ? encode_jpeg(kept) : encode_png(kept);
  if (!encoded.ok()) return fail("Failed to encode image: " + encoded.error());
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  // Private to us, and never through a link planted at the name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Failed to encode image: " + errno_text(errno));
  if (::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    return fail("Failed to encode image: " + errno_text(error));
  }
  if (const int error = write_all(fd, *encoded); error != 0) {
    ::close(fd);
    return fail("Failed to encode image: " + errno_text(error));
  }
  if (::close(fd) != 0) return fail("Failed to encode image: " + errno_text(errno));
  return std::pair{kept.width, kept.height};
}

namespace {

// Writes a capture to `save_to` or a generated name, and remembers it for
// the turn.
Result<CaptureResult> store_capture(const CaptureEnv& env, CaptureTurnCache& cache,
                                    const std::optional<std::string>& key, const platform::RgbaImage& image,
                                    const CaptureOptions& options, const std::string& stem, ImageFormat format) {
  fs::path path;
  if (options.save_to) {
    path = *options.save_to;
  } else {
    auto generated = default_capture_path(env, stem, format);
    if (!generated.ok()) return fail("Failed to encode image: " + generated.error());
    path = *generated;
  }
  TALVEX_TRY_ASSIGN(auto written, write_capture_image(image, options.crop, format, path));
  if (key) cache.insert(*key, path.string());
  return CaptureResult{path.string(), written.first, written.second, format, false};
}

}  // namespace

Result<CaptureResult> capture_screenshot_to_file(const CaptureEnv& env, CaptureTurnCache& cache,
                                                 const CaptureOptions& options) {
  log::info(kCaptureTarget, "capture_screenshot_to_file: format={}", debug_notation(options.format));
  const ImageFormat format = options.format.value_or(ImageFormat::Png);
  std::optional<std::string> key;
  if (options.turn_key) key = "screen:primary:" + *options.turn_key;
  if (key) {
    if (auto hit = cache.lookup(*key)) return answer_from_cache(*hit, format);
  }
  TALVEX_TRY_ASSIGN(auto monitor, choose_monitor(env));
  auto image = env.source->capture_monitor(monitor.id);
  if (!image.ok()) return fail("Failed to capture screen: " + image.error());
  return store_capture(env, cache, key, *image, options, "screen-primary", format);
}

Result<CaptureResult> save_window_capture(const CaptureEnv& env, CaptureTurnCache& cache,
                                          const WindowMatcher& matcher, const CaptureOptions& options) {
  const ImageFormat format = options.format.value_or(ImageFormat::Png);
  std::optional<std::string> key;
  if (options.turn_key) key = "window:" + *options.turn_key;
  if (key) {
    if (auto hit = cache.lookup(*key)) return answer_from_cache(*hit, format);
  }
  TALVEX_TRY_ASSIGN(auto windows, list_window_infos(env));
  const auto it = std::find_if(windows.begin(), windows.end(),
                               [&](const platform::WindowDesc& w) { return window_matches(w, matcher); });
  if (it == windows.end()) return fail("No window matched the supplied matcher");
  if (it->is_minimized) {
    log::warn(kCaptureTarget, "capture_window_to_file: target window '{}' is minimized \u2014 the capture may be stale",
              it->title);
  }
  auto image = env.source->capture_window(it->id);
  if (!image.ok()) return fail("Failed to capture window: " + image.error());
  return store_capture(env, cache, key, *image, options,
                       "window-" + app_slug(it->app_name) + "-" + std::to_string(it->id), format);
}

std::string capture_result_json(const CaptureResult& r) {
  json::Writer w;
  w.begin_object();
  w.key("path").string(r.path);
  w.key("width").u64(r.width);
  w.key("height").u64(r.height);
  w.key("format").string(name_of(r.format));
  w.key("mime").string(mime_of(r.format));
  w.key("from_cache").boolean(r.from_cache);
  w.end_object();
  return w.take();
}

std::string monitors_json(const std::vector<platform::MonitorDesc>& monitors) {
  json::Writer w;
  w.begin_array();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    w.begin_object();
    w.key("index").u64(i);
    w.key("name").string(m.name);
    w.key("is_primary").boolean(m.is_primary);
    w.key("width").u64(m.width);
    w.key("height").u64(m.height);
    w.key("x").i64(m.x);
    w.key("y").i64(m.y);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string windows_json(const std::vector<platform::WindowDesc>& windows) {
  json::Writer w;
  w.begin_array();
  for (const auto& win : windows) {
    w.begin_object();
    w.key("id").u64(win.id);
    w.key("app_name").string(win.app_name);
    w.key("title").string(win.title);
    w.key("width").u64(win.width);
    w.key("height").u64(win.height);
    w.key("is_minimized").boolean(win.is_minimized);
    w.key("is_maximized").boolean(win.is_maximized);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string screen_captures_json(const std::vector<ScreenCaptureItem>& captures) {
  json::Writer w;
  w.begin_array();
  for (const auto& c : captures) {
    w.begin_object();
    w.key("monitor_index").u64(c.monitor_index);
    w.key("is_primary").boolean(c.is_primary);
    w.key("width").u64(c.width);
    w.key("height").u64(c.height);
    w.key("data").string(c.data);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace talvex::activity
