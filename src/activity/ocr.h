#pragma once
// The built-in text recognition: its two model files (found in the model
// folder, else fetched once from their addresses), the engine loaded once and
// shared, the recognition of an image file and of the primary monitor.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/screen_source.h"

namespace talvex::activity {

struct ScreenWord {
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const ScreenWord&, const ScreenWord&) = default;
};

std::string screen_words_json(const std::vector<ScreenWord>& words);

// Where the models come from; the defaults are the system's packaged files,
// so a first use copies them in without a network.
struct OcrModelSources {
  std::string detection_url = "file:///usr/share/tesseract-ocr/5/tessdata/osd.traineddata";
  std::string recognition_url = "file:///usr/share/tesseract-ocr/5/tessdata/eng.traineddata";
};
inline constexpr std::string_view kDetectionModelFile = "osd.traineddata";
inline constexpr std::string_view kRecognitionModelFile = "eng.traineddata";

// Fetches `url` (http, https or file; redirects to http(s) only; gzip
// accepted) into `destination` through a temporary file and a rename.
Status download_ocr_model(const std::string& url, const std::filesystem::path& destination);

// The model folder: the one set at start-up, else "talvex-ocr-models" in the
// temporary folder, made 0700 and used only when it is our own real folder.
Result<std::filesystem::path> ocr_models_folder(const std::filesystem::path& temp_dir);

class OcrEngine;
// Loads the engine once per process (downloading missing models first); the
// lock is held across that first load. Blocking.
Result<std::shared_ptr<OcrEngine>> load_ocr_engine(const OcrModelSources& sources, const std::filesystem::path& temp_dir);

// What an image file to recognise may be: its bytes, and the size its header
// declares (checked before decoding, which allocates that much at once).
inline constexpr std::uint64_t kMaxOcrImageFileBytes = 64u << 20;
inline constexpr std::int64_t kMaxOcrImageSide = 32768;
inline constexpr std::int64_t kMaxOcrImagePixels = std::int64_t{1} << 26;  // 8192 x 8192

// The whole text of an image file (any format the image library knows by
// its content), a regular file within the limits above. Blocking.
Result<std::string> recognise_image_file(OcrEngine& engine, const std::filesystem::path& path);
// Words of an RGBA image with their boxes in pixels.
Result<std::vector<ScreenWord>> recognise_words(OcrEngine& engine, const platform::RgbaImage& image);

// The primary monitor's words in its points: loads the engine, chooses the
// monitor (the first primary, else the first listed), captures it and scales
// the boxes from pixels to points. Blocking.
Result<std::vector<ScreenWord>> ocr_screen(const OcrModelSources& sources, const std::filesystem::path& temp_dir,
                                           platform::ScreenSource& screen);

// Only for tests: forget the loaded engine.
void reset_ocr_engine_for_tests();

}  // namespace talvex::activity
