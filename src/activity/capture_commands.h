#pragma once
// The screen-capture and screenshot-timer commands of the pages.

#include <filesystem>
#include <functional>
#include <memory>

#include "activity/capture.h"
#include "activity/ocr.h"
#include "common/result.h"
#include "platform/screen_text.h"

namespace talvex::commands {
class Registry;
}
namespace talvex::runtime {
class App;
}

namespace talvex::activity {

struct CaptureWiring {
  std::shared_ptr<platform::ScreenSource> source;
  std::function<bool()> privacy_on;
  // Where the captures folder goes; $TMPDIR, else /tmp, when empty.
  std::function<std::filesystem::path()> temp_dir;
  std::function<std::int64_t()> now_ms;
  std::function<std::int64_t()> wall_ns;
  // The pause between closing the overlay and capturing.
  std::chrono::milliseconds overlay_settle{50};
  OcrModelSources ocr_models;
};

// The X11 source when a display is set, else one that fails "no X display".
std::shared_ptr<platform::ScreenSource> default_screen_source();

// The window capture the memory bridge asks for; refused in privacy mode.
// Blocking (the bridge runs on the tracker's service thread).
Result<CaptureResult> window_capture(const CaptureWiring& wiring, const WindowMatcher& matcher,
                                     const CaptureOptions& options);

// The text of an image file, for the memory bridge; refused in privacy mode.
// Blocking.
Result<std::string> ocr_image_file(const CaptureWiring& wiring, const std::filesystem::path& path);

// The screen-text source of the tracker's snapshots: the primary monitor as
// PNG, recognised by the engine, its lines joined by "\n".
std::unique_ptr<platform::ScreenText> make_engine_screen_text(std::shared_ptr<platform::ScreenSource> source,
                                                              OcrModelSources models = {});

// capture_to_base64 … reset_capture_turn, ocr_image_path, ocr_screen, and
// the three timer commands.
Status register_capture_commands(commands::Registry& registry, CaptureWiring wiring);

}  // namespace talvex::activity
