#include "activity/capture_commands.h"

#include <chrono>
#include <cstdlib>
#include <future>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "activity/screenshot_timer.h"
#include "commands/later.h"
#include "commands/registry.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/app.h"
#include "runtime/awaiting.h"
#include "runtime/services.h"

namespace talvex::activity {
namespace {

namespace arg = commands::arg;
constexpr std::string_view kCaptureCommandsTarget = "talvex_lib::features::platform_feature::capture";
constexpr const char* kOverlay = "capture_overlay";

CaptureEnv env_of(const CaptureWiring& w) { return CaptureEnv{w.source.get(), w.temp_dir, w.now_ms}; }

std::filesystem::path temp_dir_of(const CaptureWiring& w) {
  if (w.temp_dir) return w.temp_dir();
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

Result<std::string> recognise_file(const OcrModelSources& models, const std::filesystem::path& temp_dir,
                                   const std::filesystem::path& path) {
  TALVEX_TRY_ASSIGN(auto engine, load_ocr_engine(models, temp_dir));
  return recognise_image_file(*engine, path);
}

// Lines of recognised text, trimmed, blank ones left out.
std::string joined_lines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = unicode::trim(text.substr(0, end));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

class EngineScreenText final : public platform::ScreenText {
 public:
  EngineScreenText(std::shared_ptr<platform::ScreenSource> source, OcrModelSources models)
      : source_(std::move(source)), models_(std::move(models)) {}

  Status capture_main_display(int fd, const std::filesystem::path&) override {
    TALVEX_TRY_ASSIGN(auto monitors, source_->monitors());
    if (monitors.empty()) return fail("No monitor found");
    auto chosen = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.is_primary; });
    if (chosen == monitors.end()) chosen = monitors.begin();
    TALVEX_TRY_ASSIGN(auto image, source_->capture_monitor(chosen->id));
    TALVEX_TRY_ASSIGN(auto png, encode_png(image));
    if (const int error = write_all(fd, png); error != 0) {
      return fail(std::error_code(error, std::generic_category()).message());
    }
    return {};
  }

  std::optional<std::string> recognise(const std::filesystem::path& png) override {
    auto text = recognise_file(models_, temp_dir_of({}), png);
    if (!text.ok()) return std::nullopt;
    std::string lines = joined_lines(*text);
    if (lines.empty()) return std::nullopt;
    return lines;
  }

 private:
  std::shared_ptr<platform::ScreenSource> source_;
  OcrModelSources models_;
};

bool private_now(const CaptureWiring& w) { return w.privacy_on && w.privacy_on(); }

// Runs a capture job (blocking: the bodies that call it run on the
// blocking pool); one that throws answers "Task join error: {}".
template <typename F>
auto job(F work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(std::string("Task join error: ") + e.what());
  }
}

arg::Optional<CaptureOptions> options_arg() {
  return {{"options", commands::ArgType::Record, true, "CaptureOptions"}, read_capture_options};
}

class NoScreenSource final : public platform::ScreenSource {
 public:
  Result<std::vector<platform::MonitorDesc>> monitors() override { return fail("no X display"); }
  Result<platform::RgbaImage> capture_monitor(std::uint32_t) override { return fail("no X display"); }
  Result<std::vector<platform::WindowDesc>> windows() override { return fail("no X display"); }
  Result<platform::RgbaImage> capture_window(std::uint32_t) override { return fail("no X display"); }
};

}  // namespace

std::shared_ptr<platform::ScreenSource> default_screen_source() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return platform::make_x11_screen_source();
  return std::make_shared<NoScreenSource>();
}

Result<CaptureResult> window_capture(const CaptureWiring& wiring, const WindowMatcher& matcher,
                                     const CaptureOptions& options) {
  if (private_now(wiring)) return fail(std::string(kPrivacyRefusal));
  const CaptureEnv env = env_of(wiring);
  return job([&] { return save_window_capture(env, capture_turn_cache(), matcher, options); });
}

Result<std::string> ocr_image_file(const CaptureWiring& wiring, const std::filesystem::path& path) {
  if (private_now(wiring)) return fail(std::string(kPrivacyRefusal));
  try {
    return recognise_file(wiring.ocr_models, temp_dir_of(wiring), path);
  } catch (const std::exception& e) {
    return fail(std::string("ocr join error: ") + e.what());
  }
}

std::unique_ptr<platform::ScreenText> make_engine_screen_text(std::shared_ptr<platform::ScreenSource> source,
                                                              OcrModelSources models) {
  return std::make_unique<EngineScreenText>(std::move(source), std::move(models));
}

Status register_capture_commands(commands::Registry& registry, CaptureWiring wiring) {
  auto w = std::make_shared<const CaptureWiring>(std::move(wiring));

  // A file the page names is read, never the screen: it answers in privacy
  // mode too.
  // The first use downloads the models: on the blocking pool, so the wait
  // holds no worker.
  TALVEX_TRY(commands::register_blocking(
      registry, "ocr_image_path",
      [w](std::string path) -> Result<std::string> { return recognise_file(w->ocr_models, temp_dir_of(*w), path); },
      arg::text("path")));

  TALVEX_TRY(commands::register_blocking(
      registry, "ocr_screen",
      [w]() -> Result<commands::Reply> {
        if (private_now(*w)) return fail(std::string(kPrivacyRefusal));
        TALVEX_TRY_ASSIGN(auto words, ocr_screen(w->ocr_models, temp_dir_of(*w), *w->source));
        return commands::Reply::raw(screen_words_json(words));
      }));

  TALVEX_TRY(commands::register_blocking(
      registry, "capture_to_base64",
      [w]() -> Result<std::string> {
        if (private_now(*w)) return fail(std::string(kPrivacyRefusal));
        log::info(kCaptureCommandsTarget, "Capturing primary screen (async)...");
        const CaptureEnv env = env_of(*w);
        auto url = job([env] { return capture_primary_data_url(env); });
        if (url.ok()) {
          log::info(kCaptureCommandsTarget, "Screen captured successfully, size: {} bytes", url->size());
        } else {
          log::info(kCaptureCommandsTarget, "Screen capture failed: {}", url.error());
        }
        return url;
      }));

  TALVEX_TRY(commands::register_blocking(
      registry, "capture_all_screens",
      [w]() -> Result<commands::Reply> {
        if (private_now(*w)) return fail(std::string(kPrivacyRefusal));
        log::info(kCaptureCommandsTarget, "Capturing all screens (async)...");
        const CaptureEnv env = env_of(*w);
        TALVEX_TRY_ASSIGN(auto all, job([env] { return capture_all_monitors(env); }));
        log::info(kCaptureCommandsTarget, "Captured {} screens", all.size());
        return commands::Reply::raw(screen_captures_json(all));
      }));

  TALVEX_TRY(commands::register_blocking(
      registry, "start_screen_capture",
      [w](runtime::App& app) -> Status {
        if (private_now(*w)) return fail(std::string(kPrivacyRefusal));
        log::info(kCaptureCommandsTarget, "Starting screen capture with overlay...");
        if (app.has_window(kOverlay)) {
          log::info(kCaptureCommandsTarget, "Capture overlay already exists");
          return {};
        }
        const CaptureEnv env = env_of(*w);
        TALVEX_TRY_ASSIGN(auto size, job([env] { return primary_monitor_size(env); }));
        runtime::WindowBuilder overlay(kOverlay, "capture-overlay.html");
        overlay.title("Screen Capture")
            .size(size.first, size.second)
            .property("fullscreen", true)
            .property("decorations", false)
            .property("alwaysOnTop", true);
        if (auto created = app.create_window(overlay.take()); !created.ok()) {
          return fail("Failed to create overlay: " + created.error());
        }
        log::info(kCaptureCommandsTarget, "Capture overlay created");
        return {};
      },
      arg::app()));

  // The overlay is given time to go before the screen is taken; neither
  // the pause nor the capture holds a worker.
  TALVEX_TRY(registry.async(
      "capture_selected_area",
      [w](runtime::App& app, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
          std::shared_ptr<runtime::Resolver> reply) {
        if (private_now(*w)) return commands::answer(*reply, Result<std::string>(fail(std::string(kPrivacyRefusal))));
        log::info(kCaptureCommandsTarget, "Capturing selected area: x={}, y={}, w={}, h={}", x, y, width, height);
        if (app.has_window(kOverlay)) (void)app.close_window(kOverlay);
        const CaptureEnv env = env_of(*w);
        const CropRect area{x, y, width, height};
        app.tasks().after(w->overlay_settle, [&app, env, area, reply] {
          runtime::then_blocking(
              app.tasks(), [env, area] { return job([&] { return capture_area_data_url(env, area); }); },
              [&app, reply](std::future<Result<std::string>> taken) {
                auto url = [&]() -> Result<std::string> {
                  try {
                    return taken.get();
                  } catch (const std::exception& e) {  // the runtime stopped first
                    return fail(std::string("Task join error: ") + e.what());
                  }
                }();
                if (url.ok()) {
                  if (app.has_window("main")) (void)app.events().emit("screenshot_captured", nlohmann::json(*url));
                  log::info(kCaptureCommandsTarget, "Area captured successfully");
                }
                commands::answer(*reply, std::move(url));
              });
        });
      },
      arg::app(), arg::i32("x"), arg::i32("y"), arg::u32("width"), arg::u32("height"), arg::answer_later()));

  TALVEX_TRY(registry.async(
      "close_overlay_window",
      [](runtime::App& app) -> Status {
        log::info(kCaptureCommandsTarget, "Closing capture overlay...");
        if (!app.has_window(kOverlay)) return {};
        if (auto closed = app.close_window(kOverlay); !closed.ok()) {
          return fail("Failed to close overlay: " + closed.error());
        }
        log::info(kCaptureCommandsTarget, "Capture overlay closed");
        return {};
      },
      arg::app()));

  TALVEX_TRY(commands::register_blocking(
      registry, "get_monitors_info",
      [w]() -> Result<commands::Reply> {
        const CaptureEnv env = env_of(*w);
        TALVEX_TRY_ASSIGN(auto monitors, job([env] { return list_monitor_infos(env); }));
        return commands::Reply::raw(monitors_json(monitors));
      }));

  TALVEX_TRY(commands::register_blocking(
      registry, "list_windows",
      [w]() -> Result<commands::Reply> {
        const CaptureEnv env = env_of(*w);
        TALVEX_TRY_ASSIGN(auto windows, job([env] { return list_window_infos(env); }));
        return commands::Reply::raw(windows_json(windows));
      }));

  TALVEX_TRY(commands::register_blocking(
      registry, "capture_screenshot_to_file",
      [w](std::optional<CaptureOptions> options) -> Result<commands::Reply> {
        if (private_now(*w)) return fail(std::string(kPrivacyRefusal));
        const CaptureEnv env = env_of(*w);
        const CaptureOptions given = options.value_or(CaptureOptions{});
        auto result = job([env, given] { return capture_screenshot_to_file(env, capture_turn_cache(), given); });
        if (!result.ok()) return fail(std::move(result).error());
        return commands::Reply::raw(capture_result_json(*result));
      },
      options_arg()));

  TALVEX_TRY(commands::register_blocking(
      registry, "capture_window_screenshot",
      [w](WindowMatcher matcher, std::optional<CaptureOptions> options) -> Result<commands::Reply> {
        log::info(kCaptureCommandsTarget, "capture_window_screenshot: id={} app={} title={}", debug_notation(matcher.id),
                  debug_notation(matcher.app_name), debug_notation(matcher.title));
        TALVEX_TRY_ASSIGN(auto result, window_capture(*w, matcher, options.value_or(CaptureOptions{})));
        return commands::Reply::raw(capture_result_json(result));
      },
      arg::record<WindowMatcher>("matcher", "WindowMatcher", read_window_matcher), options_arg()));

  TALVEX_TRY(registry.async("reset_capture_turn", [] { capture_turn_cache().reset(); }));

  // The timer.
  TALVEX_TRY(registry.async(
      "start_screenshot_timer",
      [w](runtime::App& app, std::shared_ptr<ScreenshotTimerState> state, std::uint64_t interval,
          bool jitter) -> Result<commands::Reply> {
        auto env = std::make_shared<TimerLoopEnv>();
        const CaptureEnv capture = env_of(*w);
        runtime::App* handle = &app;
        env->capture = [capture] { return job([capture] { return capture_primary_data_url(capture); }); };
        env->emit = [handle](const std::string& data, std::uint64_t ms, std::uint64_t secs) {
          nlohmann::ordered_json payload;
          payload["data"] = data;
          payload["timestamp_ms"] = ms;
          payload["interval_secs"] = secs;
          return handle->events().emit("screenshot-timer://capture", payload);
        };
        env->wall_ns = w->wall_ns ? w->wall_ns : [] {
          return static_cast<std::int64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count());
        };
        env->privacy_on = w->privacy_on;
        TALVEX_TRY_ASSIGN(auto status, start_screenshot_timer(app.services(), *state, env, interval, jitter));
        return commands::Reply::raw(status);
      },
      arg::app(), arg::state<ScreenshotTimerState>("state"), arg::u64("intervalSecs"), arg::boolean("jitter")));

  TALVEX_TRY(registry.async(
      "stop_screenshot_timer",
      [](std::shared_ptr<ScreenshotTimerState> state) -> Result<commands::Reply> {
        TALVEX_TRY_ASSIGN(auto status, stop_screenshot_timer(*state));
        return commands::Reply::raw(status);
      },
      arg::state<ScreenshotTimerState>("state")));

  TALVEX_TRY(registry.sync(
      "screenshot_timer_status",
      [](std::shared_ptr<ScreenshotTimerState> state) -> Result<commands::Reply> {
        TALVEX_TRY_ASSIGN(auto status, screenshot_timer_status(*state));
        return commands::Reply::raw(status);
      },
      arg::state<ScreenshotTimerState>("state")));
  return {};
}

}  // namespace talvex::activity
