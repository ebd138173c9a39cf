#pragma once
// The echo stage between the microphone and its consumers: mixes each device
// buffer to mono, converts it to 48 kHz, runs 10 ms frames through the echo
// canceller with what voice output just played as the far end, and hands the
// cleaned blocks on. Lives on the input stream's real-time thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::speech {

inline constexpr std::uint32_t kPipelineRate = 48000;
inline constexpr std::size_t kFrame = 480;
inline constexpr std::size_t kRenderReferenceCap = 24000;

class LinearResampler {
 public:
  explicit LinearResampler(double ratio) : ratio_(ratio) {}
  // Appends the converted block to `out` (capacity reused).
  void process(const float* x, std::size_t n, std::vector<float>& out);
  double position() const { return position_; }

 private:
  double ratio_;
  double position_ = 0;
  float last_ = 0;
};

// One 10 ms, 48 kHz mono frame at a time.
class EchoProcessor {
 public:
  virtual ~EchoProcessor() = default;
  virtual Status render(const float* frame) = 0;
  virtual Status capture(const float* in, float* out) = 0;
  // The canceller's verdict on the last capture frame.
  virtual bool has_echo() const { return false; }
};

// The audio-processing library's canceller, 48 kHz mono, high-pass on.
std::unique_ptr<EchoProcessor> make_default_echo_processor();
// Passes the microphone through unchanged.
std::unique_ptr<EchoProcessor> make_pass_through_echo_processor();

// Played samples, 48 kHz mono; voice output pushes, the stage drains.
std::mutex& render_reference_mutex();
std::deque<float>& render_reference_queue();  // under render_reference_mutex()
void push_render_reference(const float* samples, std::size_t count);
extern std::atomic<std::uint64_t> render_active_frames;

class EchoStage {
 public:
  using Sink = std::function<void(const float* block, std::size_t count)>;
  // Empties the render reference and zeroes render_active_frames.
  EchoStage(std::uint32_t sample_rate, std::uint16_t channels, std::unique_ptr<EchoProcessor> processor, Sink sink);
  void process(const float* interleaved, std::size_t count);

 private:
  void report(const std::string& error);
  std::unique_ptr<EchoProcessor> processor_;
  Sink sink_;
  std::size_t channels_;
  LinearResampler converter_;
  std::vector<float> mono_;
  std::vector<float> mic_;
  std::vector<float> render_;
  std::vector<float> out_;
  bool failure_logged_ = false;
};

}  // namespace talvex::speech
