#pragma once
// The system's speech synthesizer, writing buffers instead of playing them:
// its voices, rendering one text under an id to a buffer callback (a buffer
// of 0 frames ends it), and stopping by id. The real one is espeak-ng, on a
// synthesis thread of its own; `SimulatedSystemVoice` answers with scripted
// buffers.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

struct VoiceInfo {
  std::string identifier;
  std::string name;
};

// Only the first channel is carried.
struct VoiceBuffer {
  std::uint32_t frames = 0;
  double sample_rate = 0;
  int common_format = 3;  // 1: f32 in `f32`, 3: i16 in `i16`, other: unreadable
  std::vector<float> f32;
  std::vector<std::int16_t> i16;
};

class SystemVoice {
 public:
  virtual ~SystemVoice() = default;
  virtual std::vector<VoiceInfo> voices() = 0;
  // `rate`: 0.5 is the normal rate. `on_buffer` runs on a thread of the
  // voice's choosing.
  virtual Status render(std::uint64_t id, const std::string& text, const std::optional<std::string>& voice,
                        float rate, std::function<void(const VoiceBuffer&)> on_buffer) = 0;
  virtual void stop(std::uint64_t id) = 0;
};

// espeak-ng, or nullptr with the reason when it cannot start.
std::shared_ptr<SystemVoice> espeak_system_voice(std::string* error);
// espeak-ng's words a minute for a rate (0.5 is 175), within 80..450.
int espeak_words_per_minute(float rate);

class SimulatedSystemVoice : public SystemVoice {
 public:
  struct Render {
    std::uint64_t id;
    std::string text;
    std::optional<std::string> voice;
    float rate;
  };
  std::vector<VoiceInfo> voices() override;
  Status render(std::uint64_t id, const std::string& text, const std::optional<std::string>& voice, float rate,
                std::function<void(const VoiceBuffer&)> on_buffer) override;
  void stop(std::uint64_t id) override;

  void set_voices(std::vector<VoiceInfo> voices);
  // Delivered at once on the rendering thread; without an end buffer the
  // render stays silent after them.
  void set_script(std::vector<VoiceBuffer> buffers);
  void fail_render(std::string error);
  std::vector<Render> renders() const;
  std::vector<std::uint64_t> stops() const;

 private:
  mutable std::mutex mutex_;
  std::vector<VoiceInfo> voices_;
  std::vector<VoiceBuffer> script_;
  std::optional<std::string> render_error_;
  std::vector<Render> renders_;
  std::vector<std::uint64_t> stops_;
};

}  // namespace talvex::platform
