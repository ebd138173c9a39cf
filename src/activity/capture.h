#pragma once
// Pictures of the screen: the primary or every monitor as a JPEG data URL,
// an area of the primary monitor, the primary monitor or one matched window
// written to an image file (with a per-turn cache of written files), and the
// lists of monitors and windows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/poison_lock.h"
#include "common/result.h"
#include "platform/screen_source.h"

namespace talvex::activity {

enum class ImageFormat { Png, Jpeg };

struct CropRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct CaptureOptions {
  std::optional<ImageFormat> format;
  std::optional<std::string> save_to;
  std::optional<std::string> turn_key;
  std::optional<CropRect> crop;
};

struct WindowMatcher {
  std::optional<std::uint32_t> id;
  std::optional<std::string> app_name;
  std::optional<std::string> title;
};

struct CaptureResult {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ImageFormat format = ImageFormat::Png;
  bool from_cache = false;
};

struct ScreenCaptureItem {
  std::size_t monitor_index = 0;
  bool is_primary = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data;
};

inline constexpr std::string_view kPrivacyRefusal = "privacy mode is on: no screen capture or text recognition";
inline constexpr int kJpegQuality = 75;

// JSON readers of the command arguments.
json::ReadResult<ImageFormat> read_image_format(const json::Value& v);
json::ReadResult<CropRect> read_crop_rect(const json::Value& v);
// Null reads as all fields absent.
json::ReadResult<CaptureOptions> read_capture_options(const json::Value& v);
json::ReadResult<WindowMatcher> read_window_matcher(const json::Value& v);

std::string_view extension_of(ImageFormat format);
std::string_view mime_of(ImageFormat format);
std::string_view name_of(ImageFormat format);  // "png" / "jpeg"

// The crop of the Part: negative origins start at 0, everything is cut at
// the image's edges.
platform::RgbaImage crop_image(const platform::RgbaImage& image, const CropRect& crop);
// Encoders; failures carry the encoder's text.
Result<std::string> encode_jpeg(const platform::RgbaImage& image, int quality = kJpegQuality);
Result<std::string> encode_png(const platform::RgbaImage& image);
Result<std::string> jpeg_data_url(const platform::RgbaImage& image);
// Width and height from a PNG or JPEG header; the format guessed from the
// content. A truncated header fails.
Result<std::pair<std::uint32_t, std::uint32_t>> read_image_dimensions(const std::filesystem::path& path);
// Letters and digits kept, every other character "_", "_" trimmed at both ends.
std::string app_slug(std::string_view app_name);
// Full Unicode lower-casing.
std::string lower(std::string_view text);
bool window_matches(const platform::WindowDesc& window, const WindowMatcher& matcher);
// The log lines' notation of optional values: None, Some("x"), Some(7), Some(Png).
std::string debug_notation(const std::optional<std::string>& v);
std::string debug_notation(const std::optional<std::uint32_t>& v);
std::string debug_notation(const std::optional<ImageFormat>& v);

// What captures need; all of it injected.
struct CaptureEnv {
  platform::ScreenSource* source = nullptr;
  // The folder the captures folder goes in ($TMPDIR, else /tmp).
  std::function<std::filesystem::path()> temp_dir;
  std::function<std::int64_t()> now_ms;
};

// The captures folder, made 0700 and checked to be our own real folder.
Result<std::filesystem::path> captures_folder(const CaptureEnv& env);

// The process-wide map from cache key to written file; a poisoned lock
// behaves as an empty map.
class CaptureTurnCache {
 public:
  std::optional<std::string> lookup(const std::string& key);  // only files that still exist
  void insert(const std::string& key, const std::string& path);
  void reset();
  PoisonLock<std::map<std::string, std::string>>& lock() { return map_; }

 private:
  PoisonLock<std::map<std::string, std::string>> map_;
};
CaptureTurnCache& capture_turn_cache();

// Blocking operations (run them on the blocking pool).
Result<std::string> capture_primary_data_url(const CaptureEnv& env);
Result<std::vector<ScreenCaptureItem>> capture_all_monitors(const CaptureEnv& env);
Result<std::pair<double, double>> primary_monitor_size(const CaptureEnv& env);
Result<std::string> capture_area_data_url(const CaptureEnv& env, const CropRect& area);
Result<std::vector<platform::MonitorDesc>> list_monitor_infos(const CaptureEnv& env);
Result<std::vector<platform::WindowDesc>> list_window_infos(const CaptureEnv& env);
// Writes the (cropped) image as a new private file that follows no link;
// answers the written width and height, or "Failed to encode image: {}".
Result<std::pair<std::uint32_t, std::uint32_t>> write_capture_image(const platform::RgbaImage& image,
                                                                    const std::optional<CropRect>& crop,
                                                                    ImageFormat format,
                                                                    const std::filesystem::path& path);
// The primary monitor or the matched window to a file, through the turn cache.
Result<CaptureResult> capture_screenshot_to_file(const CaptureEnv& env, CaptureTurnCache& cache,
                                                 const CaptureOptions& options);
Result<CaptureResult> save_window_capture(const CaptureEnv& env, CaptureTurnCache& cache,
                                          const WindowMatcher& matcher, const CaptureOptions& options);

// JSON answers.
std::string capture_result_json(const CaptureResult& result);
std::string monitors_json(const std::vector<platform::MonitorDesc>& monitors);
std::string windows_json(const std::vector<platform::WindowDesc>& windows);
std::string screen_captures_json(const std::vector<ScreenCaptureItem>& captures);

}  // namespace talvex::activity
