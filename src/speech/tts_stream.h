#pragma once
// The streamed speech service: one job's text sent whole, raw 16-bit PCM at
// 24 kHz handed to the sink as it arrives.

#include <chrono>
#include <functional>
#include <string>

#include "common/result.h"
#include "speech/voice_out.h"

namespace talvex::http {
class HttpClient;
}

namespace talvex::speech {

inline constexpr const char* kDefaultTtsHost = "https://api.elevenlabs.io";

struct TtsStreamOptions {
  std::string host = kDefaultTtsHost;  // scheme and host of the service's API
  // Asked about once a second, also while nothing arrives: true abandons the
  // stream as a refused block does.
  std::function<bool()> abandoned;
  std::chrono::seconds stall_limit{30};
};

Status stream_tts_pcm(const SpeakJob& job, http::HttpClient& client, const TtsStreamOptions& options,
                      const Sink& sink);

// A key with a control character would be sent as header text: refused.
bool usable_api_key(const std::string& key);

}  // namespace talvex::speech
