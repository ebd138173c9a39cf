// The local speech-to-text commands and the one-shot speech command.

#include <mutex>

#include <fmt/format.h>

#include "commands/registry.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/app.h"
#include "speech/stt.h"
#include "speech/tts_oneshot.h"

namespace talvex::speech {

namespace {

constexpr const char* kTarget = "talvex_lib::features::platform_feature::stt::commands";

std::mutex ports_mutex;
TtsOneShotPorts& oneshot_ports() {
  static TtsOneShotPorts ports;
  return ports;
}

// Runs `work` on the blocking pool and waits; a job that throws or never
// starts is reported with `prefix` + its text.
template <typename F>
auto on_pool(runtime::App& app, const char* prefix, F work) -> decltype(work()) {
  try {
    return runtime::Tasks::block_on(app.tasks().spawn_blocking(std::move(work)));
  } catch (const std::exception& e) {
    return fail(std::string(prefix) + e.what());
  }
}

Result<commands::Reply> transcribe(runtime::App& app, const TranscribeArgs& args, const std::optional<std::string>& model) {
  const std::string name = model ? *model : kDefaultWhisperModel;
  // The engine takes the language as a C string.
  if (args.language && args.language->find('\0') != std::string::npos) {
    return fail("invalid language: it contains a NUL character");
  }
  if (args.sample_rate && *args.sample_rate != 16000) {
    log::warn(kTarget,
              "[whisper] received samples at {} Hz; whisper requires 16000 Hz. Frontend should resample before invoking. "
              "Proceeding anyway.",
              *args.sample_rate);
  }
  const double seconds = static_cast<double>(args.samples.size()) / 16000.0;
  log::info(kTarget, "[whisper] transcribe request: {} samples ({:.2f}s), language={}, model={}", args.samples.size(),
            seconds, args.language ? *args.language : std::string("none"), name);
  if (args.samples.empty()) {
    log::warn(kTarget, "[whisper] empty samples array; returning empty transcript");
    return commands::Reply::text("");
  }
  const auto data_dir = app.paths().app_data_dir();
  auto path = whisper_model_path(data_dir, name);
  if (!path.ok()) return fail(path.error());
  TALVEX_TRY(stt_engine_present());
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    log::info(kTarget, "[whisper] model missing at {}; downloading now", path->string());
    auto downloaded = on_pool(app, "download join error: ", [data_dir, model] { return download_whisper_model(data_dir, model); });
    if (!downloaded.ok()) return fail(downloaded.error());
  }
  auto text = on_pool(app, "transcription join error: ",
                      [p = *path, samples = args.samples, language = args.language] {
                        return whisper_transcribe(p, samples, language);
                      });
  if (!text.ok()) {
    if (text.error().rfind("transcription join error: ", 0) != 0) {
      log::error(kTarget, "[whisper] transcription failed: {}", text.error());
    }
    return fail(text.error());
  }
  log::info(kTarget, "[whisper] transcript ({} chars): {}", unicode::scalar_count(*text),
            std::string(unicode::first_scalars(*text, 120)));
  return commands::Reply::text(*text);
}

Result<commands::Reply> preload(runtime::App& app, const std::optional<std::string>& model) {
  const std::string name = model ? *model : kDefaultWhisperModel;
  log::info(kTarget, "[whisper] preload requested for model {}", name);
  const auto data_dir = app.paths().app_data_dir();
  auto path = whisper_model_path(data_dir, name);
  if (!path.ok()) return fail(path.error());
  TALVEX_TRY(stt_engine_present());
  auto downloaded = on_pool(app, "download join error: ", [data_dir, model] { return download_whisper_model(data_dir, model); });
  if (!downloaded.ok()) return fail(downloaded.error());
  auto loaded = on_pool(app, "preload join error: ", [p = *path]() -> Result<bool> {
    TALVEX_TRY(load_whisper_context(p));
    return true;
  });
  if (!loaded.ok()) return fail(loaded.error());
  auto status = local_whisper_status(data_dir, model);
  if (!status.ok()) return fail(status.error());
  return commands::Reply::raw(whisper_status_json(*status));
}

}  // namespace

void use_tts_oneshot_ports(TtsOneShotPorts ports) {
  std::lock_guard lock(ports_mutex);
  oneshot_ports() = std::move(ports);
}

Status register_stt_commands(commands::Registry& registry) {
  namespace arg = commands::arg;
  TALVEX_TRY(registry.async(
      "download_local_whisper_model",
      [](runtime::App& app, std::optional<std::string> model) -> Result<commands::Reply> {
        const auto data_dir = app.paths().app_data_dir();
        auto d = on_pool(app, "download join error: ", [data_dir, model] { return download_whisper_model(data_dir, model); });
        if (!d.ok()) return fail(d.error());
        return commands::Reply::raw(whisper_download_json(*d));
      },
      arg::app(), arg::opt_text("model")));
  TALVEX_TRY(registry.async(
      "get_local_whisper_status",
      [](runtime::App& app, std::optional<std::string> model) -> Result<commands::Reply> {
        auto s = local_whisper_status(app.paths().app_data_dir(), model);
        if (!s.ok()) return fail(s.error());
        return commands::Reply::raw(whisper_status_json(*s));
      },
      arg::app(), arg::opt_text("model")));
  TALVEX_TRY(registry.async(
      "preload_local_whisper",
      [](runtime::App& app, std::optional<std::string> model) { return preload(app, model); }, arg::app(),
      arg::opt_text("model")));
  TALVEX_TRY(registry.async(
      "transcribe_audio_local",
      [](runtime::App& app, TranscribeArgs args, std::optional<std::string> model) { return transcribe(app, args, model); },
      arg::app(), arg::record<TranscribeArgs>("args", "TranscribeArgs", read_transcribe_args), arg::opt_text("model")));
  TALVEX_TRY(registry.async(
      "tts_elevenlabs_speak",
      [](runtime::App& app, ElevenLabsTtsArgs args) -> Result<commands::Reply> {
        TtsOneShotPorts ports;
        {
          std::lock_guard lock(ports_mutex);
          ports = oneshot_ports();
        }
        auto answer = on_pool(app, "tts join error: ", [args, ports] { return tts_elevenlabs_speak(args, ports); });
        if (!answer.ok()) return fail(answer.error());
        return commands::Reply::raw(*answer);
      },
      arg::app(), arg::record<ElevenLabsTtsArgs>("args", "ElevenLabsTtsArgs", read_elevenlabs_tts_args)));
  return {};
}

}  // namespace talvex::speech
