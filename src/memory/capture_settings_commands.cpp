#include "memory/capture_settings_commands.h"

#include <algorithm>

#include "commands/registry.h"

namespace talvex::memory {

void write_capture_settings(json::Writer& out, const AmbientCaptureSettings& settings) {
  out.begin_object();
  out.key("screenshotEnabled").boolean(settings.screenshotEnabled);
  out.key("ocrEnabled").boolean(settings.ocrEnabled);
  out.key("maxOcrChars").u64(settings.maxOcrChars);
  out.end_object();
}

AmbientCaptureSettings set_capture_settings(AmbientCapture& capture, const CaptureSettingsChange& change) {
  AmbientCaptureSettings next = capture.settings();
  if (change.screenshotEnabled) next.screenshotEnabled = *change.screenshotEnabled;
  if (change.ocrEnabled) next.ocrEnabled = *change.ocrEnabled;
  if (change.maxOcrChars) next.maxOcrChars = std::min(*change.maxOcrChars, kMaxOcrCharsCap);
  capture.replace_settings(next);  // a poisoned lock keeps what readers see
  capture.persist(next);
  return next;
}

Status register_capture_settings_commands(commands::Registry& registry, AmbientCapture& capture) {
  namespace arg = commands::arg;
  const auto answer = [](const AmbientCaptureSettings& settings) {
    json::Writer out;
    write_capture_settings(out, settings);
    return commands::Reply::raw(out.take());
  };
  TALVEX_TRY(registry.sync("get_ambient_capture_settings", [&capture, answer] { return answer(capture.settings()); }));
  TALVEX_TRY(registry.sync(
      "set_ambient_capture_settings",
      [&capture, answer](std::optional<bool> screenshot, std::optional<bool> ocr, std::optional<std::uint64_t> chars) {
        return answer(set_capture_settings(capture, {screenshot, ocr, chars}));
      },
      arg::opt_boolean("screenshotEnabled"), arg::opt_boolean("ocrEnabled"), arg::opt_u64("maxOcrChars")));
  TALVEX_TRY(registry.sync("get_ambient_capture_status", [&capture] {
    json::Writer out;
    out.begin_object();
    out.key("settings");
    write_capture_settings(out, capture.settings());
    out.key("eyeAwake").boolean(capture.live());
    out.end_object();
    return commands::Reply::raw(out.take());
  }));
  return {};
}

}  // namespace talvex::memory
