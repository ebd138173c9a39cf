#include "speech/tts_oneshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "http/client.h"
#include "common/base64.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/url.h"
#include "speech/tts_stream.h"

namespace talvex::speech {

namespace {

constexpr const char* kTtsOneshotTarget = "talvex_lib::features::platform_feature::tts";
constexpr std::array<std::string_view, 9> kKeys{"text",      "voice_id",         "model_id",
                                                 "api_key",   "stability",        "similarity_boost",
                                                 "style",     "use_speaker_boost", "speed"};

std::mutex host_mutex;
std::string& host_slot() {
  static std::string host = TALVEX_TTS_API_HOST;
  return host;
}

template <typename T>
Result<void, json::Error> read_opt(const json::Value& v, std::optional<T>& out, json::ReadResult<T> (*read)(const json::Value&)) {
  if (v.is_null()) return {};
  TALVEX_TRY_ASSIGN(out, read(v));
  return {};
}

std::string trimmed_or(const std::optional<std::string>& text, const char* fallback) {
  if (!text) return fallback;
  std::string t(unicode::trim(*text));
  return t.empty() ? fallback : t;
}

float clamped(const std::optional<float>& v, float fallback, float low, float high) {
  // NaN takes the default rather than going out as a non-number.
  const float x = v && !std::isnan(*v) ? *v : fallback;
  return std::clamp(x, low, high);
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

void use_tts_api_host(std::string host) {
  std::lock_guard lock(host_mutex);
  host_slot() = std::move(host);
}

std::string tts_api_host() {
  std::lock_guard lock(host_mutex);
  return host_slot();
}

json::ReadResult<ElevenLabsTtsArgs> read_elevenlabs_tts_args(const json::Value& v) {
  ElevenLabsTtsArgs a;
  const json::RecordShape shape{"struct ElevenLabsTtsArgs", kKeys, true};
  auto present = json::read_record(v, shape, [&](std::size_t i, const json::Value& f) -> Result<void, json::Error> {
    switch (i) {
      case 0: {
        TALVEX_TRY_ASSIGN(a.text, json::read_string(f));
        return {};
      }
      case 1: return read_opt(f, a.voice_id, json::read_string);
      case 2: return read_opt(f, a.model_id, json::read_string);
      case 3: return read_opt(f, a.api_key, json::read_string);
      case 4: return read_opt(f, a.stability, json::read_f32);
      case 5: return read_opt(f, a.similarity_boost, json::read_f32);
      case 6: return read_opt(f, a.style, json::read_f32);
      case 7: return read_opt(f, a.use_speaker_boost, json::read_bool);
      default: return read_opt(f, a.speed, json::read_f32);
    }
  });
  if (!present) return fail_with(std::move(present).error());
  if (!(*present)[0]) {
    if (v.is_array()) return fail_with(json::invalid_length(v.items.size(), "struct ElevenLabsTtsArgs with 9 elements", v.end));
    return fail_with(json::missing_field("text", v.end));
  }
  return a;
}

Result<std::string> tts_elevenlabs_speak(const ElevenLabsTtsArgs& args, const TtsOneShotPorts& ports) {
  const std::string text(unicode::trim(args.text));
  if (text.empty()) return fail("text is required");

  std::string key;
  if (args.api_key && !unicode::trim(*args.api_key).empty()) {
    key = std::string(unicode::trim(*args.api_key));
  } else {
    auto from_env = ports.env ? ports.env("ELEVENLABS_API_KEY") : process_env("ELEVENLABS_API_KEY");
    if (!from_env) return fail("ElevenLabs API key missing");
    key = std::move(*from_env);
  }

  const std::string voice = trimmed_or(args.voice_id, "21m00Tcm4TlvDq8ikWAM");
  const std::string model = trimmed_or(args.model_id, "eleven_turbo_v2_5");
  json::Writer body;
  body.begin_object().key("text").string(text).key("model_id").string(model);
  body.key("voice_settings").begin_object();
  body.key("stability").f32(clamped(args.stability, 0.5f, 0.0f, 1.0f));
  body.key("similarity_boost").f32(clamped(args.similarity_boost, 0.75f, 0.0f, 1.0f));
  body.key("style").f32(clamped(args.style, 0.0f, 0.0f, 1.0f));
  body.key("use_speaker_boost").boolean(args.use_speaker_boost.value_or(true));
  body.key("speed").f32(clamped(args.speed, 1.0f, 0.7f, 1.2f));
  body.end_object().end_object();

  const std::string host = ports.host.empty() ? tts_api_host() : ports.host;
  http::HttpRequest request;
  request.method = "POST";
  request.url = host + "/v1/text-to-speech/" + percent_encode(voice) + "/stream?output_format=mp3_44100_128";
  request.body = body.take();
  request.timeout = ports.timeout;
  log::debug(kTtsOneshotTarget, "[tts] POST {} (model={})", request.url, model);

  if (!usable_api_key(key)) {
    log::error(kTtsOneshotTarget, "[tts] request failed: invalid API key");
    return fail("elevenlabs request failed: invalid API key");
  }
  // An empty value needs curl's ";" form, or the header is left out.
  request.headers = {key.empty() ? std::string("xi-api-key;") : "xi-api-key: " + key, "Content-Type: application/json",
                     "Accept: audio/mpeg"};

  http::HttpClient client;
  auto response = client.send(request);
  if (!response.ok()) {
    log::error(kTtsOneshotTarget, "[tts] request failed: {}", response.error());
    return fail("elevenlabs request failed: " + response.error());
  }
  if (response->status < 200 || response->status > 299) {
    const std::string status = http::status_text(response->status);
    const std::string error_body = unicode::to_utf8_lossy(response->body);
    log::error(kTtsOneshotTarget, "[tts] elevenlabs {} - {}", status, error_body);
    return fail("elevenlabs " + status + ": " + error_body);
  }
  if (response->body.empty()) return fail("elevenlabs returned empty audio");
  log::debug(kTtsOneshotTarget, "[tts] received {} bytes", response->body.size());
  json::Writer w;
  w.begin_object().key("audio_base64").string(base64::encode(response->body)).key("mime_type").string("audio/mpeg");
  w.end_object();
  return w.take();
}

}  // namespace talvex::speech
