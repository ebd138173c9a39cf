// The audio-processing library's echo canceller and frame detector.

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "speech/echo.h"
#include "speech/vad.h"

// The library exports its frame detector without a header.
extern "C" {
struct WebRtcVadInst;
WebRtcVadInst* WebRtcVad_Create();
void WebRtcVad_Free(WebRtcVadInst* handle);
int WebRtcVad_Init(WebRtcVadInst* handle);
int WebRtcVad_set_mode(WebRtcVadInst* handle, int mode);
int WebRtcVad_ValidRateAndFrameLength(int rate, std::size_t frame_length);
int WebRtcVad_Process(WebRtcVadInst* handle, int fs, const std::int16_t* audio_frame, std::size_t frame_length);
}

namespace talvex::speech {

namespace {

class WebRtcFrameDetector : public FrameDetector {
 public:
  explicit WebRtcFrameDetector(WebRtcVadInst* handle) : handle_(handle) {}
  ~WebRtcFrameDetector() override { WebRtcVad_Free(handle_); }
  bool set_mode(int mode) override { return WebRtcVad_set_mode(handle_, mode) == 0; }
  bool set_sample_rate(int rate) override {
    if (WebRtcVad_ValidRateAndFrameLength(rate, static_cast<std::size_t>(rate / 100)) != 0) return false;
    rate_ = rate;
    return true;
  }
  int process(const std::int16_t* frame, std::size_t length) override {
    if (WebRtcVad_ValidRateAndFrameLength(rate_, length) != 0) return -1;
    const int r = WebRtcVad_Process(handle_, rate_, frame, length);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }

 private:
  WebRtcVadInst* handle_;
  int rate_ = 8000;
};

std::string describe_error(int code) {
  using webrtc::AudioProcessing;
  switch (code) {
    case AudioProcessing::kBadSampleRateError: return fmt::format("invalid sample rate {}", kPipelineRate);
    case AudioProcessing::kBadNumberChannelsError: return "invalid channel count 1";
    case AudioProcessing::kBadStreamParameterWarning: return "a stream parameter was clamped";
    default: return fmt::format("audio processing error {}", code);
  }
}

class WebRtcEcho : public EchoProcessor {
 public:
  WebRtcEcho() {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    apm_.reset(webrtc::AudioProcessing::Create(config));
    const webrtc::StreamConfig mono(static_cast<int>(kPipelineRate), 1);
    init_ = apm_->Initialize(webrtc::ProcessingConfig{{mono, mono, mono, mono}});
    apm_->echo_cancellation()->Enable(true);
    apm_->high_pass_filter()->Enable(true);
    apm_->noise_suppression()->Enable(false);
    apm_->gain_control()->Enable(false);
  }
  Status render(const float* frame) override {
    if (init_ != 0) return fail(describe_error(init_));
    const float* src[] = {frame};
    const int r = apm_->AnalyzeReverseStream(src, kFrame, static_cast<int>(kPipelineRate),
                                             webrtc::AudioProcessing::kMono);
    if (r != 0) return fail(describe_error(r));
    return {};
  }
  Status capture(const float* in, float* out) override {
    if (init_ != 0) return fail(describe_error(init_));
    // The library refuses a capture frame without a delay set before it.
    apm_->set_stream_delay_ms(0);
    const webrtc::StreamConfig mono(static_cast<int>(kPipelineRate), 1);
    const float* src[] = {in};
    float* dest[] = {out};
    const int r = apm_->ProcessStream(src, mono, mono, dest);
    if (r != 0) return fail(describe_error(r));
    has_echo_ = apm_->echo_cancellation()->stream_has_echo();
    return {};
  }
  bool has_echo() const override { return has_echo_; }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  int init_ = 0;
  bool has_echo_ = false;
};

}  // namespace

std::unique_ptr<FrameDetector> make_frame_detector() {
  WebRtcVadInst* handle = WebRtcVad_Create();
  if (!handle) return nullptr;
  if (WebRtcVad_Init(handle) != 0) {
    WebRtcVad_Free(handle);
    return nullptr;
  }
  return std::make_unique<WebRtcFrameDetector>(handle);
}

std::unique_ptr<EchoProcessor> make_default_echo_processor() { return std::make_unique<WebRtcEcho>(); }

}  // namespace talvex::speech
