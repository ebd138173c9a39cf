#pragma once
// Voice output: jobs queued by the page are rendered one at a time by a
// worker (the system voice or the streamed service) into one playback queue,
// which the output device's callback plays with volume and pause, feeding
// the echo reference and the island's speaking level. A 20 ms playback tick
// reports job progress as "voice-out" events and pauses when the user
// speaks over the voice (barge-in).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/result.h"
#include "platform/audio_devices.h"
#include "platform/system_voice.h"
#include "speech/vad.h"

namespace talvex::runtime {
class App;
class Services;
}  // namespace talvex::runtime

namespace talvex::speech {

struct SpeakJob {
  std::uint64_t id = 0;
  std::string text;
  std::string provider;
  std::optional<std::string> voice_id;
  std::optional<std::string> model_id;
  std::optional<std::string> api_key;
  std::optional<float> speed;
};
json::ReadResult<SpeakJob> read_speak_job(const json::Value& v);

struct VoiceOutEvent {
  std::string kind;
  std::optional<std::uint64_t> id;
  std::optional<std::string> error;
  std::optional<std::uint64_t> utterance_id;
  std::optional<std::uint64_t> speech_ms;
  bool operator==(const VoiceOutEvent&) const = default;
};
// Keys in order kind, id, error, utteranceId, speechMs; absent ones left out.
std::string voice_out_event_json(const VoiceOutEvent& e);

struct PlaybackSegment {
  bool end_known = false;
  std::uint64_t end = 0;
  std::optional<std::string> error;
  std::uint64_t id = 0;
  std::uint64_t start = 0;
  bool started = false;
};

using Clock = std::chrono::steady_clock;

// Everything under `mutex`.
struct VoiceOutState {
  std::mutex mutex;
  std::optional<std::uint64_t> rendering_job;
  std::deque<float> queued_samples;
  std::deque<PlaybackSegment> segments;
  Clock::time_point last_active;
  std::uint64_t total_queued = 0;
  std::uint64_t played = 0;
  std::uint64_t stop_generation = 0;
  std::uint64_t cancel_generation = 0;
  std::uint64_t pending_jobs = 0;
  std::uint64_t barge_in_min_speech_ms = 300;
  std::uint64_t last_barge_utterance = 0;
  std::uint64_t last_barge_speech_ms = 0;
  float volume = 1.0f;
  std::uint32_t output_rate = 0;
  bool paused = false;
  bool playback_running = false;
  bool discard_current = false;
  bool was_active = false;
  bool barge_in_enabled = false;
};

// Called with the state's lock held.
void voice_out_clear(VoiceOutState& s);

// A renderer's sink: a block and its rate; false means stop.
using Sink = std::function<bool(const float* samples, std::size_t count, std::uint32_t rate)>;
using Renderer = std::function<Status(const SpeakJob& job, const Sink& sink)>;

struct VoiceOutPorts {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;  // the sink's wait for an output stream
  std::function<void(const VoiceOutEvent&)> emit;        // unset: to the application's pages
  std::function<std::shared_ptr<platform::AudioDevices>()> devices;
  std::function<VadSnapshot()> vad_snapshot = vad_speech_snapshot;
  std::function<std::uint64_t()> render_active;  // unset: the echo stage's count
  std::shared_ptr<platform::SystemVoice> system_voice;  // unset: espeak-ng
  std::chrono::milliseconds system_voice_limit{10000};
  Renderer streamed;  // unset: the streamed service at `tts_host`
  std::string tts_host;  // unset: the service's own address
  // False: no threads; tests drive `worker_step` and the playback calls.
  bool threads = true;
};

class VoiceOut {
 public:
  explicit VoiceOut(VoiceOutPorts ports);
  ~VoiceOut();

  // The commands.
  Status speak(runtime::App* app, SpeakJob job);
  void stop();
  void drop_pending();
  bool pause();
  bool resume();
  void set_volume(float level);
  void configure_barge_in(bool enabled, std::uint64_t min_speech_ms);
  std::string status_json();

  // The worker: takes and renders one queued job, waiting up to `wait`;
  // false when none came.
  bool worker_step(std::chrono::milliseconds wait);
  // Asks a waiting worker_step to return.
  void wake_worker();

  // The playback thread's parts. Each playback thread owns the stream it
  // opened, and freeing it closes that stream, so a thread that is ending
  // can never close the stream of the thread that follows it.
  // `playback_open` reports a failure itself.
  struct Output;
  Result<std::shared_ptr<Output>> playback_open();
  // One 20 ms tick of the thread owning `output`; false when that thread
  // must end, and from then on `output` plays only silence.
  bool playback_tick(Clock::time_point now, Output& output);

  VoiceOutState& state() { return state_; }
  bool app_ready() const;

 private:
  struct Message {
    SpeakJob job;
    std::uint64_t generation;
  };
  void emit(const VoiceOutEvent& e);
  Status render_system_voice(const SpeakJob& job, const Sink& sink);
  Status render_streamed(const SpeakJob& job, const Sink& sink, std::uint64_t stop_generation);
  void start_playback_thread();
  Status start_worker_thread();

  VoiceOutPorts ports_;
  VoiceOutState state_;
  std::mutex channel_mutex_;
  std::condition_variable channel_cv_;
  std::deque<Message> channel_;
  bool worker_running_ = false;  // under channel_mutex_
  bool wake_ = false;            // under channel_mutex_
  std::shared_ptr<void> http_;  // the worker's one HTTP client, made on first use
  std::atomic<runtime::App*> app_{nullptr};
  std::uint64_t playback_threads_ = 0;
};

// The process-wide voice output, made on first use and never freed.
VoiceOut& voice_out();
void use_voice_out_ports(VoiceOutPorts ports);  // before the first use

// Stops what plays and everything queued (the stop-speech shortcut).
void stop_voice_output();

}  // namespace talvex::speech
