// The local speech-to-text commands and the one-shot speech command.

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/later.h"
#include "commands/registry.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/app.h"
#include "speech/stt.h"
#include "speech/tts_oneshot.h"

namespace talvex::speech {

namespace {

constexpr const char* kSttCommandsTarget = "talvex_lib::features::platform_feature::stt::commands";

std::mutex ports_mutex;
TtsOneShotPorts& oneshot_ports() {
  static TtsOneShotPorts ports;
  return ports;
}

// The page shows a download's progress from these events.
DownloadProgress progress_events(runtime::App& app, const std::string& name) {
  return [&app, name](std::uint64_t bytes) {
    (void)app.events().emit("voice:model-download", nlohmann::json{{"model", name}, {"bytes", bytes}, {"total", nullptr}});
  };
}

Result<commands::Reply> transcribe(runtime::App& app, const TranscribeArgs& args, const std::optional<std::string>& model) {
  const std::string name = model ? *model : kDefaultWhisperModel;
  // The engine takes the language as a C string.
  if (args.language && args.language->find('\0') != std::string::npos) {
    return fail("invalid language: it contains a NUL character");
  }
  if (args.sample_rate && *args.sample_rate != 16000) {
    log::warn(kSttCommandsTarget,
              "[whisper] received samples at {} Hz; whisper requires 16000 Hz. Frontend should resample before invoking. "
              "Proceeding anyway.",
              *args.sample_rate);
  }
  const double seconds = static_cast<double>(args.samples.size()) / 16000.0;
  log::info(kSttCommandsTarget, "[whisper] transcribe request: {} samples ({:.2f}s), language={}, model={}", args.samples.size(),
            seconds, args.language ? *args.language : std::string("none"), name);
  if (args.samples.empty()) {
    log::warn(kSttCommandsTarget, "[whisper] empty samples array; returning empty transcript");
    return commands::Reply::text("");
  }
  const auto data_dir = app.paths().app_data_dir();
  TALVEX_TRY_ASSIGN(auto path, whisper_model_path(data_dir, name));
  TALVEX_TRY(stt_engine_present());
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    log::info(kSttCommandsTarget, "[whisper] model missing at {}; downloading now", path.string());
    auto downloaded = download_whisper_model(data_dir, model, progress_events(app, name));
    if (!downloaded.ok()) return fail(downloaded.error());
  }
  auto text = whisper_transcribe(path, args.samples, args.language);
  if (!text.ok()) {
    log::error(kSttCommandsTarget, "[whisper] transcription failed: {}", text.error());
    return fail(text.error());
  }
  log::info(kSttCommandsTarget, "[whisper] transcript ({} chars): {}", unicode::scalar_count(*text),
            std::string(unicode::first_scalars(*text, 120)));
  return commands::Reply::text(*text);
}

Result<commands::Reply> preload(runtime::App& app, const std::optional<std::string>& model) {
  const std::string name = model ? *model : kDefaultWhisperModel;
  log::info(kSttCommandsTarget, "[whisper] preload requested for model {}", name);
  const auto data_dir = app.paths().app_data_dir();
  TALVEX_TRY_ASSIGN(auto path, whisper_model_path(data_dir, name));
  TALVEX_TRY(stt_engine_present());
  auto downloaded = download_whisper_model(data_dir, model, progress_events(app, name));
  if (!downloaded.ok()) return fail(downloaded.error());
  TALVEX_TRY(load_whisper_context(path));
  TALVEX_TRY_ASSIGN(auto status, local_whisper_status(data_dir, model));
  return commands::Reply::raw(whisper_status_json(status));
}

}  // namespace

void use_tts_oneshot_ports(TtsOneShotPorts ports) {
  std::lock_guard lock(ports_mutex);
  oneshot_ports() = std::move(ports);
}

Status register_stt_commands(commands::Registry& registry) {
  namespace arg = commands::arg;
  // Downloads, loading and transcription run on the blocking pool, so a
  // long download holds no worker.
  TALVEX_TRY(commands::register_blocking(
      registry, "download_local_whisper_model",
      [](runtime::App& app, std::optional<std::string> model) -> Result<commands::Reply> {
        TALVEX_TRY_ASSIGN(auto d, download_whisper_model(app.paths().app_data_dir(), model,
                                                         progress_events(app, model ? *model : kDefaultWhisperModel)));
        return commands::Reply::raw(whisper_download_json(d));
      },
      arg::app(), arg::opt_text("model")));
  TALVEX_TRY(registry.async(
      "get_local_whisper_status",
      [](runtime::App& app, std::optional<std::string> model) -> Result<commands::Reply> {
        TALVEX_TRY_ASSIGN(auto s, local_whisper_status(app.paths().app_data_dir(), model));
        return commands::Reply::raw(whisper_status_json(s));
      },
      arg::app(), arg::opt_text("model")));
  TALVEX_TRY(commands::register_blocking(
      registry, "preload_local_whisper",
      [](runtime::App& app, std::optional<std::string> model) { return preload(app, model); }, arg::app(),
      arg::opt_text("model")));
  TALVEX_TRY(commands::register_blocking(
      registry, "transcribe_audio_local",
      [](runtime::App& app, TranscribeArgs args, std::optional<std::string> model) { return transcribe(app, args, model); },
      arg::app(), arg::record<TranscribeArgs>("args", "TranscribeArgs", read_transcribe_args), arg::opt_text("model")));
  TALVEX_TRY(commands::register_blocking(
      registry, "tts_elevenlabs_speak",
      [](ElevenLabsTtsArgs args) -> Result<commands::Reply> {
        TtsOneShotPorts ports;
        {
          std::lock_guard lock(ports_mutex);
          ports = oneshot_ports();
        }
        TALVEX_TRY_ASSIGN(auto answer, tts_elevenlabs_speak(args, ports));
        return commands::Reply::raw(answer);
      },
      arg::record<ElevenLabsTtsArgs>("args", "ElevenLabsTtsArgs", read_elevenlabs_tts_args)));
  return {};
}

}  // namespace talvex::speech
