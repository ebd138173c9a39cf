#include "platform/system_voice.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>

namespace talvex::platform {

namespace {

// espeak-ng is one synthesizer per process, not reentrant, and its
// synchronous synthesis blocks: one thread of its own takes the jobs in turn.
class Espeak : public SystemVoice {
 public:
  Status start() {
    rate_ = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate_ <= 0) return fail("espeak-ng could not start");
    espeak_SetSynthCallback(&Espeak::on_samples);
    std::thread([this] { run(); }).detach();  // lives as long as the process
    return {};
  }

  std::vector<VoiceInfo> voices() override {
    std::lock_guard lock(synth_mutex_);
    std::vector<VoiceInfo> out;
    for (const espeak_VOICE** v = espeak_ListVoices(nullptr); v && *v; ++v) {
      out.push_back({(*v)->identifier ? (*v)->identifier : "", (*v)->name ? (*v)->name : ""});
    }
    return out;
  }

  Status render(std::uint64_t id, const std::string& text, const std::optional<std::string>& voice, float rate,
                std::function<void(const VoiceBuffer&)> on_buffer) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({id, text, voice, rate, std::move(on_buffer)});
    }
    cv_.notify_all();
    return {};
  }

  void stop(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    stopped_.push_back(id);
    if (stopped_.size() > 64) stopped_.pop_front();
    std::erase_if(jobs_, [&](const Job& j) { return j.id == id; });
  }

 private:
  struct Job {
    std::uint64_t id;
    std::string text;
    std::optional<std::string> voice;
    float rate;
    std::function<void(const VoiceBuffer&)> on_buffer;
  };

  bool is_stopped(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return std::find(stopped_.begin(), stopped_.end(), id) != stopped_.end();
  }

  static int on_samples(short* wav, int count, espeak_EVENT* events) {
    auto* job = static_cast<Job*>(events ? events->user_data : nullptr);
    if (!job) return 0;
    auto* self = instance();
    if (self->is_stopped(job->id)) return 1;  // aborts the synthesis
    if (wav && count > 0) {
      VoiceBuffer b;
      b.frames = static_cast<std::uint32_t>(count);
      b.sample_rate = self->rate_;
      b.common_format = 3;
      b.i16.assign(wav, wav + count);
      job->on_buffer(b);
    }
    return 0;
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      {
        std::lock_guard lock(synth_mutex_);
        if (job.voice) espeak_SetVoiceByName(job.voice->c_str());
        espeak_SetParameter(espeakRATE, espeak_words_per_minute(job.rate), 0);
        espeak_Synth(job.text.c_str(), job.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &job);
        if (job.voice) espeak_SetVoiceByName("en");
      }
      job.on_buffer(VoiceBuffer{});  // the end
    }
  }

 public:
  static Espeak*& instance() {
    static Espeak* self = nullptr;
    return self;
  }

 private:
  int rate_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::deque<std::uint64_t> stopped_;
  std::mutex synth_mutex_;
};

}  // namespace

int espeak_words_per_minute(float rate) {
  const double wpm = 175.0 * static_cast<double>(rate) / 0.5;
  if (!std::isfinite(wpm)) return 175;
  return static_cast<int>(std::clamp(std::lround(wpm), 80L, 450L));
}

std::shared_ptr<SystemVoice> espeak_system_voice(std::string* error) {
  static std::mutex mutex;
  static std::shared_ptr<SystemVoice> voice;
  std::lock_guard lock(mutex);
  if (voice) return voice;
  auto* e = new Espeak;  // never freed: its thread runs for the process
  if (auto s = e->start(); !s.ok()) {
    if (error) *error = s.error();
    delete e;
    return nullptr;
  }
  Espeak::instance() = e;
  voice = std::shared_ptr<SystemVoice>(e, [](SystemVoice*) {});
  return voice;
}

std::vector<VoiceInfo> SimulatedSystemVoice::voices() {
  std::lock_guard lock(mutex_);
  return voices_;
}

Status SimulatedSystemVoice::render(std::uint64_t id, const std::string& text, const std::optional<std::string>& voice,
                                    float rate, std::function<void(const VoiceBuffer&)> on_buffer) {
  std::vector<VoiceBuffer> script;
  {
    std::lock_guard lock(mutex_);
    renders_.push_back({id, text, voice, rate});
    if (render_error_) return fail(*render_error_);
    script = script_;
  }
  for (const auto& b : script) on_buffer(b);
  return {};
}

void SimulatedSystemVoice::stop(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  stops_.push_back(id);
}

void SimulatedSystemVoice::set_voices(std::vector<VoiceInfo> voices) {
  std::lock_guard lock(mutex_);
  voices_ = std::move(voices);
}

void SimulatedSystemVoice::set_script(std::vector<VoiceBuffer> buffers) {
  std::lock_guard lock(mutex_);
  script_ = std::move(buffers);
}

void SimulatedSystemVoice::fail_render(std::string error) {
  std::lock_guard lock(mutex_);
  render_error_ = std::move(error);
}

std::vector<SimulatedSystemVoice::Render> SimulatedSystemVoice::renders() const {
  std::lock_guard lock(mutex_);
  return renders_;
}

std::vector<std::uint64_t> SimulatedSystemVoice::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

}  // namespace talvex::platform
