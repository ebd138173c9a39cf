#pragma once
// One text made into a whole MP3 by the speech service, handed back as
// base64; nothing is queued or played.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/json_reader.h"
#include "common/result.h"

namespace talvex::speech {

struct ElevenLabsTtsArgs {
  std::string text;
  std::optional<std::string> voice_id;
  std::optional<std::string> model_id;
  std::optional<std::string> api_key;
  std::optional<float> stability;
  std::optional<float> similarity_boost;
  std::optional<float> style;
  std::optional<bool> use_speaker_boost;
  std::optional<float> speed;
};
json::ReadResult<ElevenLabsTtsArgs> read_elevenlabs_tts_args(const json::Value& v);

struct TtsOneShotPorts {
  std::string host;  // empty: the speech service's shared address
  std::chrono::milliseconds timeout{60000};
  // Reads an environment variable; nullopt when unset or not valid UTF-8.
  std::function<std::optional<std::string>(const char*)> env;
};

// {"audio_base64", "mime_type"}, or the failure text. Blocking.
Result<std::string> tts_elevenlabs_speak(const ElevenLabsTtsArgs& args, const TtsOneShotPorts& ports);

// What the command uses (tests replace it).
void use_tts_oneshot_ports(TtsOneShotPorts ports);

// The speech service's API address, shared by voice output and the one-shot
// command.
void use_tts_api_host(std::string host);
std::string tts_api_host();

}  // namespace talvex::speech
