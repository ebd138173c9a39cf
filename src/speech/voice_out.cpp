#include "speech/voice_out.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "http/client.h"
#include "common/json_write.h"
#include "common/log.h"
#include "island/levels.h"
#include "runtime/app.h"
#include "runtime/services.h"
#include "speech/capture.h"
#include "speech/echo.h"
#include "speech/tts_oneshot.h"
#include "speech/tts_stream.h"

namespace talvex::speech {

namespace {

constexpr const char* kVoiceOutTarget = "talvex_lib::features::platform_feature::speaker::voice_out";
constexpr std::array<std::string_view, 7> kJobKeys{"id", "text", "provider", "voiceId", "modelId", "apiKey", "speed"};

std::uint64_t sub_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

template <typename T>
Result<void, json::Error> read_optional(const json::Value& v, std::optional<T>& out,
                                        json::ReadResult<T> (*read)(const json::Value&)) {
  if (v.is_null()) return {};
  TALVEX_TRY_ASSIGN(out, read(v));
  return {};
}

}  // namespace

json::ReadResult<SpeakJob> read_speak_job(const json::Value& v) {
  SpeakJob job;
  const json::RecordShape shape{"struct SpeakJob", kJobKeys, true};
  auto present = json::read_record(v, shape, [&](std::size_t i, const json::Value& f) -> Result<void, json::Error> {
    switch (i) {
      case 0: {
        TALVEX_TRY_ASSIGN(job.id, json::read_u64(f));
        return {};
      }
      case 1:
      case 2: {
        TALVEX_TRY_ASSIGN(auto r, json::read_string(f));
        (i == 1 ? job.text : job.provider) = std::move(r);
        return {};
      }
      case 3: return read_optional(f, job.voice_id, json::read_string);
      case 4: return read_optional(f, job.model_id, json::read_string);
      case 5: return read_optional(f, job.api_key, json::read_string);
      default: return read_optional(f, job.speed, json::read_f32);
    }
  });
  if (!present) return fail_with(std::move(present).error());
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(*present)[i]) {
      if (v.is_array()) return fail_with(json::invalid_length(v.items.size(), "struct SpeakJob with 7 elements", v.end));
      return fail_with(json::missing_field(kJobKeys[i], v.end));
    }
  }
  return job;
}

std::string voice_out_event_json(const VoiceOutEvent& e) {
  json::Writer w;
  w.begin_object().key("kind").string(e.kind);
  if (e.id) w.key("id").u64(*e.id);
  if (e.error) w.key("error").string(*e.error);
  if (e.utterance_id) w.key("utteranceId").u64(*e.utterance_id);
  if (e.speech_ms) w.key("speechMs").u64(*e.speech_ms);
  w.end_object();
  return w.take();
}

void voice_out_clear(VoiceOutState& s) {
  s.queued_samples.clear();
  s.total_queued = s.played;
  s.segments.clear();
  s.paused = false;
  ++s.stop_generation;
}

// The open output stream and what its callback keeps between buffers.
struct VoiceOut::Output {
  VoiceOut* owner = nullptr;
  std::size_t channels = 1;
  platform::SampleFormat format = platform::SampleFormat::F32;
  std::vector<float> mono;
  std::vector<float> reference;
  std::vector<float> scratch;
  LinearResampler converter{1.0};
  std::mutex status_mutex;
  bool failed = false;   // under status_mutex
  bool retired = false;  // under the owner's state mutex: its thread is ending
  std::unique_ptr<platform::OutputStream> stream;

  void fill(float* out, std::size_t count) {
    mono.clear();
    reference.clear();
    const std::size_t frames = count / channels;
    {
      auto& s = owner->state_;
      std::lock_guard lock(s.mutex);
      const float volume = s.volume;
      for (std::size_t f = 0; f < frames; ++f) {
        float value = 0;
        // A retired stream takes nothing: the queue belongs to the next thread.
        if (!retired && !s.paused && !s.queued_samples.empty()) {
          value = s.queued_samples.front() * volume;
          s.queued_samples.pop_front();
          ++s.played;
        }
        float* frame = out + f * channels;
        std::fill(frame, frame + channels, 0.0f);
        frame[0] = value;
        if (channels >= 2) frame[1] = value;
        mono.push_back(value);
      }
    }
    std::fill(out + frames * channels, out + count, 0.0f);
    converter.process(mono.data(), mono.size(), reference);
    push_render_reference(reference.data(), reference.size());
    island_eyes::feed_level(island_eyes::speaking_level, mono.data(), mono.size());
  }

  void on_data(void* data, std::size_t count) {
    if (format == platform::SampleFormat::I16) {
      scratch.resize(count);
      fill(scratch.data(), count);
      auto* out = static_cast<std::int16_t*>(data);
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(std::clamp(scratch[i], -1.0f, 1.0f) * 32767.0f);
      }
    } else {
      fill(static_cast<float*>(data), count);
    }
  }
};

VoiceOut::VoiceOut(VoiceOutPorts ports) : ports_(std::move(ports)) {
  if (!ports_.devices) ports_.devices = [] { return audio_devices(); };
  if (!ports_.render_active) ports_.render_active = [] { return render_active_frames.load(); };
  if (!ports_.sleep) ports_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  state_.last_active = ports_.now();
}

VoiceOut::~VoiceOut() = default;

bool VoiceOut::app_ready() const { return app_.load() != nullptr || static_cast<bool>(ports_.emit); }

void VoiceOut::emit(const VoiceOutEvent& e) {
  if (ports_.emit) {
    ports_.emit(e);
    return;
  }
  auto* app = app_.load();
  if (!app) return;
  auto sent = app->events().emit("voice-out", nlohmann::ordered_json::parse(voice_out_event_json(e)));
  if (!sent.ok()) log::write(log::Level::Warn, kVoiceOutTarget, "voice-out event not delivered", {{"error", sent.error()}});
}

Status VoiceOut::speak(runtime::App* app, SpeakJob job) {
  runtime::App* none = nullptr;
  if (app) app_.compare_exchange_strong(none, app);
  bool was_running = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_.mutex);
    ++state_.pending_jobs;
    state_.was_active = true;
    state_.last_active = ports_.now();
    was_running = state_.playback_running;
    state_.playback_running = true;
    generation = state_.cancel_generation;
  }
  if (!was_running) start_playback_thread();
  {
    std::lock_guard lock(channel_mutex_);
    if (ports_.threads && !worker_running_) {
      if (start_worker_thread().ok()) worker_running_ = true;
    }
    if (ports_.threads && !worker_running_) {
      std::lock_guard state_lock(state_.mutex);
      --state_.pending_jobs;
      return fail("voice worker is not running");
    }
    channel_.push_back({std::move(job), generation});
  }
  channel_cv_.notify_all();
  return {};
}

void VoiceOut::stop() {
  std::lock_guard lock(state_.mutex);
  voice_out_clear(state_);
  ++state_.cancel_generation;
}

void VoiceOut::drop_pending() {
  std::lock_guard lock(state_.mutex);
  auto& s = state_;
  ++s.cancel_generation;
  auto kept = std::find_if(s.segments.begin(), s.segments.end(), [](const PlaybackSegment& g) { return g.started; });
  if (kept == s.segments.end()) {
    voice_out_clear(s);
    return;
  }
  s.segments.erase(kept + 1, s.segments.end());
  const PlaybackSegment& k = s.segments.back();
  if (s.rendering_job && *s.rendering_job != k.id) s.discard_current = true;
  if (k.end_known) {
    const std::uint64_t remaining = sub_or_zero(k.end, s.played);
    if (remaining < s.queued_samples.size()) s.queued_samples.resize(remaining);
    // Playback may already be past the kept job's end: the write position
    // never falls behind the read position.
    s.total_queued = std::max(k.end, s.played);
  }
}

bool VoiceOut::pause() {
  std::lock_guard lock(state_.mutex);
  const bool speaking = !state_.segments.empty() || !state_.queued_samples.empty() || state_.pending_jobs != 0;
  const bool was = state_.paused;
  state_.paused = speaking;
  return speaking && !was;
}

bool VoiceOut::resume() {
  std::lock_guard lock(state_.mutex);
  const bool was = state_.paused;
  state_.paused = false;
  return was;
}

void VoiceOut::set_volume(float level) {
  std::lock_guard lock(state_.mutex);
  state_.volume = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
}

void VoiceOut::configure_barge_in(bool enabled, std::uint64_t min_speech_ms) {
  std::lock_guard lock(state_.mutex);
  state_.barge_in_enabled = enabled;
  state_.barge_in_min_speech_ms = std::clamp<std::uint64_t>(min_speech_ms, 100, 3000);
}

std::string VoiceOut::status_json() {
  bool speaking = false, paused = false;
  {
    std::lock_guard lock(state_.mutex);
    speaking = !state_.segments.empty() || !state_.queued_samples.empty() || state_.pending_jobs != 0;
    paused = state_.paused;
  }
  json::Writer w;
  w.begin_object().key("echoCancellation").boolean(true).key("systemVoice").boolean(true);
  w.key("speaking").boolean(speaking).key("paused").boolean(paused).end_object();
  return w.take();
}

void VoiceOut::wake_worker() {
  {
    std::lock_guard lock(channel_mutex_);
    wake_ = true;
  }
  channel_cv_.notify_all();
}

bool VoiceOut::worker_step(std::chrono::milliseconds wait) {
  Message message;
  {
    std::unique_lock lock(channel_mutex_);
    if (!channel_cv_.wait_for(lock, wait, [&] { return !channel_.empty() || wake_; }) || channel_.empty()) {
      wake_ = false;
      return false;
    }
    message = std::move(channel_.front());
    channel_.pop_front();
  }
  std::uint64_t stop_generation = 0;
  {
    std::lock_guard lock(state_.mutex);
    if (message.generation != state_.cancel_generation) {
      --state_.pending_jobs;
      return true;
    }
    state_.segments.push_back({false, 0, std::nullopt, message.job.id, state_.total_queued, false});
    state_.rendering_job = message.job.id;
    state_.discard_current = false;
    stop_generation = state_.stop_generation;
  }
  std::optional<LinearResampler> converter;
  std::vector<float> converted;
  Sink sink = [&](const float* samples, std::size_t count, std::uint32_t rate) -> bool {
    const auto began = ports_.now();
    std::uint32_t output_rate = 0;
    for (;;) {
      bool running = false;
      {
        std::lock_guard lock(state_.mutex);
        output_rate = state_.output_rate;
        running = state_.playback_running;
      }
      if (output_rate != 0 || !running) break;
      if (ports_.now() - began >= std::chrono::seconds(3)) return false;
      ports_.sleep(std::chrono::milliseconds(5));
    }
    if (output_rate == 0) return false;
    if (!converter) converter.emplace(static_cast<double>(std::max<std::uint32_t>(rate, 1)) / output_rate);
    converted.clear();
    converted.reserve(count * output_rate / std::max<std::uint32_t>(rate, 1) + 1);
    converter->process(samples, count, converted);
    std::lock_guard lock(state_.mutex);
    if (state_.stop_generation != stop_generation || state_.discard_current) return false;
    state_.total_queued += converted.size();
    state_.queued_samples.insert(state_.queued_samples.end(), converted.begin(), converted.end());
    return true;
  };
  Status result;
  if (message.job.provider == "system") {
    result = render_system_voice(message.job, sink);
  } else if (ports_.streamed) {
    result = ports_.streamed(message.job, sink);
  } else {
    result = render_streamed(message.job, sink, stop_generation);
  }
  if (!result.ok()) {
    log::write(log::Level::Warn, kVoiceOutTarget, "voice: sentence not rendered",
               {{"error", result.error()}, {"id", std::to_string(message.job.id)}});
  }
  std::lock_guard lock(state_.mutex);
  --state_.pending_jobs;
  state_.rendering_job.reset();
  if (state_.stop_generation == stop_generation) {
    for (auto& g : state_.segments) {
      if (g.id != message.job.id) continue;
      g.end_known = true;
      g.end = state_.total_queued;
      if (!result.ok()) g.error = result.error();
      break;
    }
  }
  return true;
}

Status VoiceOut::render_system_voice(const SpeakJob& job, const Sink& sink) {
  if (!app_ready()) return fail("voice: app not ready");
  float s = job.speed && std::isfinite(*job.speed) ? *job.speed : 1.0f;
  s = std::clamp(s, 0.5f, 1.5f);
  const float rate = std::clamp(s * 0.5f, 0.1f, 1.0f);
  auto voice = ports_.system_voice;
  if (!voice) {
    std::string error;
    voice = platform::espeak_system_voice(&error);
    if (!voice) return fail("system voice: " + error);
  }
  static std::atomic<std::uint64_t> next_id{0};
  const std::uint64_t id = ++next_id;
  // An identifier first, then a display name; else the default voice.
  std::optional<std::string> chosen;
  if (job.voice_id) {
    const auto voices = voice->voices();
    for (const auto& v : voices) {
      if (v.identifier == *job.voice_id) chosen = v.identifier;
    }
    if (!chosen) {
      for (const auto& v : voices) {
        if (v.name == *job.voice_id) {
          chosen = v.identifier;
          break;
        }
      }
    }
  }
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::optional<std::pair<std::vector<float>, std::uint32_t>>> messages;
  };
  auto channel = std::make_shared<Channel>();
  auto on_buffer = [channel](const platform::VoiceBuffer& b) {
    std::optional<std::pair<std::vector<float>, std::uint32_t>> message;
    if (b.frames != 0) {
      std::vector<float> block;
      if (b.common_format == 3) {
        const std::size_t n = std::min<std::size_t>(b.frames, b.i16.size());
        for (std::size_t i = 0; i < n; ++i) block.push_back(static_cast<float>(b.i16[i]) / 32768.0f);
      } else if (b.common_format == 1) {
        block.assign(b.f32.begin(), b.f32.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.frames, b.f32.size())));
      }
      message.emplace(std::move(block), static_cast<std::uint32_t>(std::max(b.sample_rate, 0.0)));
    }
    {
      std::lock_guard lock(channel->mutex);
      channel->messages.push_back(std::move(message));
    }
    channel->cv.notify_all();
  };
  if (auto started = voice->render(id, job.text, chosen, rate, on_buffer); !started.ok()) {
    return fail("system voice: " + started.error());
  }
  Status result;
  for (;;) {
    std::optional<std::pair<std::vector<float>, std::uint32_t>> message;
    {
      std::unique_lock lock(channel->mutex);
      if (!channel->cv.wait_for(lock, ports_.system_voice_limit, [&] { return !channel->messages.empty(); })) {
        result = fail("system voice stopped producing audio");
        break;
      }
      message = std::move(channel->messages.front());
      channel->messages.pop_front();
    }
    if (!message) break;
    if (!sink(message->first.data(), message->first.size(), message->second)) break;
  }
  voice->stop(id);
  return result;
}

Status VoiceOut::render_streamed(const SpeakJob& job, const Sink& sink, std::uint64_t stop_generation) {
  if (!http_) http_ = std::make_shared<http::HttpClient>();
  TtsStreamOptions options;
  options.host = ports_.tts_host.empty() ? tts_api_host() : ports_.tts_host;
  // A stalled stream is freed by a stop or a discard, not only by a block.
  options.abandoned = [this, stop_generation] {
    std::lock_guard lock(state_.mutex);
    return state_.stop_generation != stop_generation || state_.discard_current;
  };
  return stream_tts_pcm(job, *std::static_pointer_cast<http::HttpClient>(http_), options, sink);
}

Result<std::shared_ptr<VoiceOut::Output>> VoiceOut::playback_open() {
  auto failed = [&](const std::string& error) -> Result<std::shared_ptr<Output>> {
    log::write(log::Level::Warn, kVoiceOutTarget, "voice: no output stream", {{"error", error}});
    {
      std::lock_guard lock(state_.mutex);
      state_.playback_running = false;
      voice_out_clear(state_);
      ++state_.cancel_generation;
    }
    emit({"idle", std::nullopt, error, std::nullopt, std::nullopt});
    return fail(error);
  };
  auto devices = ports_.devices();
  auto device = devices->default_output();
  if (!device) return failed("no output device");
  auto config = devices->default_output_config(*device);
  if (!config.ok()) return failed(config.error());
  const auto cfg = config.value();
  if (cfg.format != platform::SampleFormat::F32 && cfg.format != platform::SampleFormat::I16) {
    return failed("unsupported output format " + cfg.format_name);
  }
  auto out = std::make_shared<Output>();
  out->owner = this;
  out->channels = std::max<std::size_t>(cfg.channels, 1);
  out->format = cfg.format;
  out->converter = LinearResampler(static_cast<double>(std::max<std::uint32_t>(cfg.sample_rate, 1)) / kPipelineRate);
  for (auto* v : {&out->mono, &out->reference, &out->scratch}) v->reserve(1 << 15);
  Output* raw = out.get();
  platform::OutputCallbacks callbacks;
  callbacks.data = [raw](void* data, std::size_t count) { raw->on_data(data, count); };
  callbacks.error = [raw](const std::string& error) {
    log::write(log::Level::Warn, kVoiceOutTarget, "voice: output stream failed", {{"error", error}});
    std::lock_guard lock(raw->status_mutex);
    raw->failed = true;
  };
  auto stream = devices->open_output(*device, cfg, std::move(callbacks));
  if (!stream.ok()) return failed(stream.error());
  out->stream = std::move(stream).value();
  if (auto s = out->stream->start(); !s.ok()) return failed(s.error());
  log::write(log::Level::Info, kVoiceOutTarget, "voice: output stream",
             {{"device", device->name.value_or("")},
              {"rate", std::to_string(cfg.sample_rate)},
              {"channels", std::to_string(cfg.channels)}});
  {
    std::lock_guard lock(state_.mutex);
    state_.output_rate = cfg.sample_rate;
  }
  return out;
}

bool VoiceOut::playback_tick(Clock::time_point now, Output& output) {
  std::vector<VoiceOutEvent> events;
  std::optional<VoiceOutEvent> barge;
  bool ending = false;
  {
    std::lock_guard lock(state_.mutex);
    auto& s = state_;
    if (s.barge_in_enabled && !s.paused && !s.queued_samples.empty()) {
      const auto vad = ports_.vad_snapshot();
      if (vad.enabled && vad.speech_active) {
        const std::uint64_t base = vad.utterance_id == s.last_barge_utterance ? s.last_barge_speech_ms : 0;
        if (ports_.render_active() * 10 >= 3000 && vad.speech_ms >= base + s.barge_in_min_speech_ms) {
          s.paused = true;
          s.last_barge_utterance = vad.utterance_id;
          s.last_barge_speech_ms = vad.speech_ms;
          barge = VoiceOutEvent{"barge-in", std::nullopt, std::nullopt, vad.utterance_id, vad.speech_ms};
        }
      }
    }
    for (auto& g : s.segments) {
      if (g.started) continue;
      if (s.played > g.start || (s.played == g.start && g.end_known && g.end == g.start)) {
        g.started = true;
        events.push_back({"job-start", g.id, std::nullopt, std::nullopt, std::nullopt});
      }
    }
    while (!s.segments.empty() && s.segments.front().end_known && s.segments.front().started &&
           s.played >= s.segments.front().end) {
      events.push_back({"job-end", s.segments.front().id, s.segments.front().error, std::nullopt, std::nullopt});
      s.segments.pop_front();
    }
    if (!s.queued_samples.empty() || s.pending_jobs != 0) {
      s.last_active = now;
      s.was_active = true;
    } else if (s.was_active) {
      events.push_back({"idle", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
      s.was_active = false;
    }
    bool failed = false;
    {
      std::lock_guard status(output.status_mutex);
      failed = output.failed;
    }
    if (failed) {
      s.playback_running = false;
      s.output_rate = 0;
      voice_out_clear(s);
      ending = true;
    } else if (s.segments.empty() && s.queued_samples.empty() && s.pending_jobs == 0 && !s.barge_in_enabled &&
               now - s.last_active > std::chrono::seconds(15)) {
      s.playback_running = false;
      s.output_rate = 0;
      ending = true;
    }
    // Before the lock goes: a speak from here on starts the next thread.
    if (ending) output.retired = true;
  }
  if (barge) {
    log::write(log::Level::Info, kVoiceOutTarget, "voice: user spoke over the agent, paused",
               {{"utterance", std::to_string(*barge->utterance_id)}, {"speech_ms", std::to_string(*barge->speech_ms)}});
    emit(*barge);
  }
  for (const auto& e : events) emit(e);
  return !ending;
}

void VoiceOut::start_playback_thread() {
  if (!ports_.threads) return;
  auto& services = speech_services();
  const std::string name = "voice-playback-" + std::to_string(++playback_threads_);
  auto started = services.start(name, [this](runtime::ServiceContext& ctx) {
    auto output = playback_open();
    if (!output.ok()) return;
    while (ctx.wait_for(std::chrono::milliseconds(20))) {
      if (!playback_tick(ports_.now(), **output)) break;
    }
    if (ctx.stopping()) {
      std::lock_guard lock(state_.mutex);
      state_.playback_running = false;
      state_.output_rate = 0;
      (*output)->retired = true;
    }
    // Closes this thread's own stream only.
  });
  if (!started.ok()) {
    log::warn(kVoiceOutTarget, "voice: playback could not start: {}", started.error());
    std::lock_guard lock(state_.mutex);
    state_.playback_running = false;
  }
}

Status VoiceOut::start_worker_thread() {
  auto started = speech_services().start("voice-worker", [this](runtime::ServiceContext& ctx) {
    ctx.on_stop([this] { wake_worker(); });
    while (!ctx.stopping()) worker_step(std::chrono::seconds(1));
    std::lock_guard lock(channel_mutex_);
    worker_running_ = false;
  });
  if (!started.ok()) log::write(log::Level::Warn, kVoiceOutTarget, "voice worker could not start", {{"error", started.error()}});
  return started;
}

namespace {
struct Slot {
  std::mutex mutex;
  VoiceOutPorts ports;
  VoiceOut* instance = nullptr;
};
Slot& slot() {
  static auto* s = new Slot;
  return *s;
}
}  // namespace

void use_voice_out_ports(VoiceOutPorts ports) {
  std::lock_guard lock(slot().mutex);
  slot().ports = std::move(ports);
}

VoiceOut& voice_out() {
  std::lock_guard lock(slot().mutex);
  if (!slot().instance) {
    slot().instance = new VoiceOut(slot().ports);  // never freed: threads may hold it
  }
  return *slot().instance;
}

void stop_voice_output() { voice_out().stop(); }

}  // namespace talvex::speech
