#include "speech/tts_stream.h"

#include <algorithm>
#include <cmath>

#include "http/client.h"
#include "common/json_write.h"
#include "common/url.h"
#include "common/unicode.h"

namespace talvex::speech {

namespace {
constexpr const char* kDefaultVoice = "EXAVITQu4vr4xnSDxMaL";
constexpr const char* kDefaultModel = "eleven_turbo_v2_5";
constexpr std::size_t kErrorBodyCap = 64 * 1024;

std::string trimmed_or(const std::optional<std::string>& text, const char* fallback) {
  if (!text) return fallback;
  std::string t(unicode::trim(*text));
  return t.empty() ? fallback : t;
}
}  // namespace

bool usable_api_key(const std::string& key) {
  return std::none_of(key.begin(), key.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

Status stream_tts_pcm(const SpeakJob& job, http::HttpClient& client, const TtsStreamOptions& options,
                      const Sink& sink) {
  const std::string key(job.api_key ? std::string(unicode::trim(*job.api_key)) : std::string());
  if (key.empty()) return fail("ElevenLabs needs an API key");
  if (!usable_api_key(key)) return fail("ElevenLabs: invalid API key");
  const std::string voice = trimmed_or(job.voice_id, kDefaultVoice);
  const std::string model = trimmed_or(job.model_id, kDefaultModel);
  const float speed = std::clamp(job.speed && std::isfinite(*job.speed) ? *job.speed : 1.0f, 0.7f, 1.2f);

  json::Writer body;
  body.begin_object().key("text").string(job.text).key("model_id").string(model);
  body.key("voice_settings").begin_object().key("speed").f32(speed).end_object().end_object();

  http::HttpRequest request;
  request.method = "POST";
  request.url = options.host + "/v1/text-to-speech/" + percent_encode(voice) + "/stream?output_format=pcm_24000";
  request.body = body.take();
  request.headers = {"xi-api-key: " + key, "Content-Type: application/json"};
  request.abandoned = options.abandoned;
  request.low_speed_bytes = 1;
  request.low_speed_time = options.stall_limit;

  long status = 0;
  std::string error_body;
  bool refused = false;
  int pending = -1;  // a byte carried from the previous chunk
  std::vector<float> samples;
  auto streamed = client.stream(
      request, [&](long s) { status = s; return true; },
      [&](std::string_view chunk) {
        if (status < 200 || status > 299) {
          if (error_body.size() < kErrorBodyCap) error_body.append(chunk.substr(0, kErrorBodyCap - error_body.size()));
          return true;
        }
        samples.clear();
        std::size_t i = 0;
        auto sample = [](unsigned char lo, unsigned char hi) {
          return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8))) / 32768.0f;
        };
        if (pending >= 0 && !chunk.empty()) {
          samples.push_back(sample(static_cast<unsigned char>(pending), static_cast<unsigned char>(chunk[0])));
          pending = -1;
          i = 1;
        }
        for (; i + 1 < chunk.size(); i += 2) {
          samples.push_back(sample(static_cast<unsigned char>(chunk[i]), static_cast<unsigned char>(chunk[i + 1])));
        }
        if (i < chunk.size()) pending = static_cast<unsigned char>(chunk[i]);
        if (!samples.empty() && !sink(samples.data(), samples.size(), 24000)) {
          refused = true;
          return false;
        }
        return true;
      });
  if (refused) return {};
  // A stop or a discard ends the transfer early, also before the status came.
  if (options.abandoned && options.abandoned()) return {};
  if (!streamed.ok()) return fail("ElevenLabs: " + streamed.error());
  if (status < 200 || status > 299) {
    return fail("ElevenLabs " + http::status_text(status) + ": " + std::string(unicode::first_scalars(error_body, 200)));
  }
  return {};
}

}  // namespace talvex::speech
