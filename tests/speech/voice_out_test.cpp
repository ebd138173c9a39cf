#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "island/levels.h"
#include "log_sink.h"
#include "platform/audio_devices.h"
#include "platform/system_voice.h"
#include "runtime/services.h"
#include "speech/capture.h"
#include "speech/echo.h"
#include "speech/voice_out.h"

namespace talvex::speech {
namespace {

using namespace std::chrono_literals;

// Voice output without threads: the test renders, pulls and ticks.
struct Rig {
  std::shared_ptr<platform::SimulatedAudio> audio = std::make_shared<platform::SimulatedAudio>();
  std::shared_ptr<platform::SimulatedSystemVoice> system = std::make_shared<platform::SimulatedSystemVoice>();
  Clock::time_point now = Clock::time_point() + 1h;
  std::vector<VoiceOutEvent> events;
  std::map<std::string, std::vector<float>> audio_of;  // what the streamed renderer gives per text
  std::function<void(const std::string& text, int block)> during;  // runs between the renderer's blocks
  VadSnapshot vad;
  std::uint64_t active_frames = 1000;
  std::unique_ptr<VoiceOut> voice;
  std::shared_ptr<VoiceOut::Output> output;  // the stream the test's "thread" owns
  test::ScopedSink logs;

  explicit Rig(std::uint16_t channels = 1, platform::SampleFormat format = platform::SampleFormat::F32) {
    platform::StreamConfig config;
    config.sample_rate = 48000;
    config.channels = channels;
    config.format = format;
    audio->set_default_output(platform::SimulatedAudio::Device{{"spk", "Speakers"}, config, {}, {}, {}});
    VoiceOutPorts ports;
    ports.threads = false;
    ports.now = [this] { return now; };
    ports.sleep = [this](std::chrono::milliseconds d) { now += d; };
    ports.emit = [this](const VoiceOutEvent& e) { events.push_back(e); };
    ports.devices = [this] { return std::static_pointer_cast<platform::AudioDevices>(audio); };
    ports.vad_snapshot = [this] { return vad; };
    ports.render_active = [this] { return active_frames; };
    ports.system_voice = system;
    ports.system_voice_limit = 1ms;
    ports.streamed = [this](const SpeakJob& job, const Sink& sink) -> Status {
      const auto& samples = audio_of[job.text];
      for (std::size_t at = 0, block = 0; at < samples.size(); at += 100, ++block) {
        if (during) during(job.text, static_cast<int>(block));
        if (!sink(samples.data() + at, std::min<std::size_t>(100, samples.size() - at), 48000)) return {};
      }
      if (job.text == "broken") return fail("ElevenLabs 500 Internal Server Error: down");
      return {};
    };
    voice = std::make_unique<VoiceOut>(ports);
  }
  void speak(std::uint64_t id, const std::string& text, const std::string& provider = "service") {
    SpeakJob job;
    job.id = id;
    job.text = text;
    job.provider = provider;
    ASSERT_TRUE(voice->speak(nullptr, job).ok());
  }
  void render(int jobs = 1) {
    for (int i = 0; i < jobs; ++i) ASSERT_TRUE(voice->worker_step(0ms));
  }
  std::vector<float> pull(std::size_t frames) { return audio->pull(frames).value_or(std::vector<float>{}); }
  bool open() {
    auto opened = voice->playback_open();
    if (!opened.ok()) return false;
    output = *opened;
    return true;
  }
  std::vector<VoiceOutEvent> tick() {
    events.clear();
    now += 20ms;
    voice->playback_tick(now, *output);
    return events;
  }
};

VoiceOutEvent start(std::uint64_t id) { return {"job-start", id, {}, {}, {}}; }
VoiceOutEvent end(std::uint64_t id, std::optional<std::string> error = {}) { return {"job-end", id, error, {}, {}}; }
const VoiceOutEvent kIdle{"idle", {}, {}, {}, {}};

std::vector<float> ramp(std::size_t n, float base) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = base + static_cast<float>(i) * 1e-4f;
  return v;
}

TEST(VoiceOut, JobsPlayInOrderAndASecondStartComesBeforeTheFirstEnd) {
  Rig rig;
  rig.audio_of = {{"a", ramp(100, 0.1f)}, {"b", ramp(50, 0.2f)}};
  ASSERT_TRUE(rig.open());
  rig.speak(1, "a");
  rig.speak(2, "b");
  EXPECT_EQ(rig.voice->status_json(), R"({"echoCancellation":true,"systemVoice":true,"speaking":true,"paused":false})");
  rig.render(2);
  const auto played = rig.pull(120);
  EXPECT_FLOAT_EQ(played[0], 0.1f);
  EXPECT_FLOAT_EQ(played[100], 0.2f);
  EXPECT_EQ(rig.tick(), (std::vector<VoiceOutEvent>{start(1), start(2), end(1)}));
  rig.pull(40);
  EXPECT_EQ(rig.tick(), (std::vector<VoiceOutEvent>{end(2), kIdle}));
  EXPECT_TRUE(rig.tick().empty()) << "one idle per busy period";
  EXPECT_EQ(rig.voice->status_json(), R"({"echoCancellation":true,"systemVoice":true,"speaking":false,"paused":false})");
}

TEST(VoiceOut, AJobWithoutAudioStillStartsAndEndsWithItsError) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  rig.speak(7, "broken");
  rig.render();
  EXPECT_EQ(rig.tick(), (std::vector<VoiceOutEvent>{start(7), end(7, "ElevenLabs 500 Internal Server Error: down"), kIdle}));
  EXPECT_EQ(rig.logs.sink->messages(log::Level::Warn), std::vector<std::string>{"voice: sentence not rendered"});
}

TEST(VoiceOut, StopRefusesTheRenderingJobAndSkipsTheQueuedOnes) {
  Rig rig;
  rig.audio_of = {{"long", ramp(400, 0.1f)}, {"next", ramp(100, 0.3f)}, {"after", ramp(100, 0.4f)}};
  rig.during = [&](const std::string& text, int block) {
    if (text == "long" && block == 2) rig.voice->stop();
  };
  ASSERT_TRUE(rig.open());
  rig.speak(1, "long");
  rig.speak(2, "next");
  rig.render(2);
  EXPECT_TRUE(rig.voice->state().queued_samples.empty());
  EXPECT_TRUE(rig.voice->state().segments.empty());
  rig.pull(200);
  EXPECT_EQ(rig.tick(), std::vector<VoiceOutEvent>{kIdle}) << "no job-end for stopped jobs";
  rig.speak(3, "after");
  rig.render();
  EXPECT_FLOAT_EQ(rig.pull(100)[0], 0.4f);
  EXPECT_EQ(rig.tick(), (std::vector<VoiceOutEvent>{start(3), end(3), kIdle}));
}

TEST(VoiceOut, DropPendingKeepsTheStartedJob) {
  Rig rig;
  rig.audio_of = {{"one", ramp(200, 0.1f)}, {"two", ramp(300, 0.2f)}, {"three", ramp(100, 0.3f)}};
  ASSERT_TRUE(rig.open());
  rig.speak(1, "one");
  rig.speak(2, "two");
  rig.speak(3, "three");
  rig.render();
  rig.pull(50);
  EXPECT_EQ(rig.tick(), std::vector<VoiceOutEvent>{start(1)});
  rig.during = [&](const std::string& text, int block) {
    if (text == "two" && block == 1) rig.voice->drop_pending();
  };
  rig.render(2);  // two is refused from its second block, three skipped
  EXPECT_EQ(rig.voice->state().queued_samples.size(), 150u);
  rig.pull(200);
  EXPECT_EQ(rig.tick(), (std::vector<VoiceOutEvent>{end(1), kIdle}));
}

TEST(VoiceOut, DropPendingAfterPlaybackPassedTheKeptEndKeepsPositionsInStep) {
  Rig rig;
  rig.audio_of = {{"one", ramp(100, 0.1f)}, {"two", ramp(100, 0.2f)}, {"three", ramp(100, 0.3f)}};
  ASSERT_TRUE(rig.open());
  rig.speak(1, "one");
  rig.speak(2, "two");
  rig.render(2);
  rig.pull(20);
  rig.tick();              // job 1 started
  rig.pull(130);           // into job 2, which has not been ticked as started
  rig.voice->drop_pending();
  auto& s = rig.voice->state();
  EXPECT_EQ(s.total_queued, s.played);
  EXPECT_EQ(s.total_queued - s.played, s.queued_samples.size());
  rig.speak(3, "three");
  rig.render();
  EXPECT_FLOAT_EQ(rig.pull(100)[0], 0.3f);
  EXPECT_EQ(rig.tick(), (std::vector<VoiceOutEvent>{start(3), end(1), end(3), kIdle}));
}

TEST(VoiceOut, ClampsPauseAndResume) {
  Rig rig;
  struct Volume {
    float level, stored;
  };
  for (auto [level, stored] : {Volume{1.7f, 1.0f}, Volume{-0.2f, 0.0f}, Volume{0.5f, 0.5f}}) {
    rig.voice->set_volume(level);
    EXPECT_EQ(rig.voice->state().volume, stored) << level;
  }
  struct Barge {
    std::uint64_t given, stored;
  };
  for (auto [given, stored] : {Barge{0, 100}, Barge{10000, 3000}, Barge{450, 450}}) {
    rig.voice->configure_barge_in(true, given);
    EXPECT_EQ(rig.voice->state().barge_in_min_speech_ms, stored) << given;
  }
  EXPECT_FALSE(rig.voice->pause()) << "nothing speaks";
  EXPECT_FALSE(rig.voice->resume());
}

TEST(VoiceOut, ChannelsVolumePauseAndTheReference) {
  for (std::uint16_t channels : {1, 2, 4}) {
    Rig rig(channels);
    rig.audio_of = {{"a", std::vector<float>(10, 0.5f)}};
    ASSERT_TRUE(rig.open());
    rig.speak(1, "a");
    rig.render();
    const auto out = rig.pull(2);
    ASSERT_EQ(out.size(), 2u * channels);
    for (std::size_t c = 0; c < channels; ++c) EXPECT_EQ(out[c], c < 2 ? 0.5f : 0.0f) << channels << " " << c;
  }
  Rig rig(1, platform::SampleFormat::I16);
  rig.audio_of = {{"a", std::vector<float>(100, 0.5f)}};
  ASSERT_TRUE(rig.open());
  rig.speak(1, "a");
  rig.render();
  rig.voice->set_volume(0.5f);
  {
    std::lock_guard lock(render_reference_mutex());
    render_reference_queue().clear();
  }
  island_eyes::speaking_level.store(0);
  EXPECT_NEAR(rig.pull(10)[0], 0.25f, 1e-4);
  {
    std::lock_guard lock(render_reference_mutex());
    ASSERT_EQ(render_reference_queue().size(), 10u);
    EXPECT_FLOAT_EQ(render_reference_queue().front(), 0.25f);
  }
  const auto level = island_eyes::speaking_level.load();
  if (level != 0) {
    EXPECT_FLOAT_EQ(std::bit_cast<float>(level), 0.25f);
  }
  EXPECT_TRUE(rig.voice->pause());
  EXPECT_EQ(rig.pull(10), std::vector<float>(10, 0.0f));
  EXPECT_EQ(rig.voice->state().played, 10u);
  EXPECT_TRUE(rig.voice->resume());
  EXPECT_NEAR(rig.pull(1)[0], 0.25f, 1e-4);
  EXPECT_EQ(rig.voice->state().played, 11u);
}

TEST(VoiceOut, BargeInTable) {
  struct Case {
    const char* what;
    std::uint64_t active_frames;
    std::uint64_t speech_ms;
    bool enabled = true;
    bool paused = false;
    bool queued = true;
    bool barges;
  };
  const std::vector<Case> cases = {
      {"under 3000 ms of render", 299, 5000, true, false, true, false},
      {"280 ms", 300, 280, true, false, true, false},
      {"300 ms", 300, 300, true, false, true, true},
      {"silent", 300, 300, true, false, false, false},
      {"paused", 300, 300, true, true, true, false},
      {"off", 300, 300, false, false, true, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.audio_of = {{"a", std::vector<float>(1000, 0.5f)}};
    ASSERT_TRUE(rig.open());
    rig.voice->configure_barge_in(c.enabled, 300);
    if (c.queued) {
      rig.speak(1, "a");
      rig.render();
    }
    if (c.paused) rig.voice->pause();
    rig.active_frames = c.active_frames;
    rig.vad = {true, true, c.speech_ms, 4};
    const auto events = rig.tick();
    const bool barged = !events.empty() && events.front().kind == "barge-in";
    EXPECT_EQ(barged, c.barges) << c.what;
    if (barged) {
      EXPECT_EQ(events.front(), (VoiceOutEvent{"barge-in", {}, {}, 4, c.speech_ms}));
    }
  }
  // After a resume the same utterance needs as much speech again.
  Rig rig;
  rig.audio_of = {{"a", std::vector<float>(1000, 0.5f)}};
  ASSERT_TRUE(rig.open());
  rig.voice->configure_barge_in(true, 300);
  rig.speak(1, "a");
  rig.render();
  rig.vad = {true, true, 300, 4};
  rig.tick();
  EXPECT_TRUE(rig.voice->resume());
  rig.vad.speech_ms = 580;
  rig.tick();
  EXPECT_FALSE(rig.voice->state().paused);
  rig.vad.speech_ms = 600;
  rig.tick();
  EXPECT_TRUE(rig.voice->state().paused);
}

TEST(VoiceOut, TheThreadEndsAfter15IdleSecondsOnlyWithBargeInOff) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  rig.voice->configure_barge_in(true, 300);
  rig.now += 16s;
  EXPECT_TRUE(rig.voice->playback_tick(rig.now, *rig.output));
  rig.voice->configure_barge_in(false, 300);
  EXPECT_FALSE(rig.voice->playback_tick(rig.now, *rig.output));
  EXPECT_FALSE(rig.voice->state().playback_running);
}

TEST(VoiceOut, AnOutputThatCannotOpenCancelsAndSaysIdle) {
  struct Case {
    std::optional<platform::SimulatedAudio::Device> device;
    std::string error;
  };
  platform::StreamConfig odd;
  odd.format = platform::SampleFormat::U16;
  odd.format_name = "u16";
  const std::vector<Case> cases = {
      {std::nullopt, "no output device"},
      {platform::SimulatedAudio::Device{{"spk", "Speakers"}, odd, {}, {}, {}}, "unsupported output format u16"},
      {platform::SimulatedAudio::Device{{"spk", "Speakers"}, {}, {}, {}, "device busy"}, "device busy"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.audio->set_default_output(c.device);
    rig.audio_of = {{"a", ramp(100, 0.1f)}};
    rig.speak(1, "a");
    EXPECT_FALSE(rig.open());
    EXPECT_EQ(rig.events, (std::vector<VoiceOutEvent>{{"idle", {}, c.error, {}, {}}}));
    rig.render();  // skipped: cancelled
    EXPECT_EQ(rig.voice->status_json(), R"({"echoCancellation":true,"systemVoice":true,"speaking":false,"paused":false})");
  }
  EXPECT_EQ(voice_out_event_json({"idle", {}, "no output device", {}, {}}), R"({"kind":"idle","error":"no output device"})");
  EXPECT_EQ(voice_out_event_json({"barge-in", {}, {}, 3, 450}), R"({"kind":"barge-in","utteranceId":3,"speechMs":450})");
}

TEST(VoiceOut, AStreamFailureClearsAtTheNextTick) {
  Rig rig;
  rig.audio_of = {{"a", ramp(100, 0.1f)}};
  ASSERT_TRUE(rig.open());
  rig.speak(1, "a");
  rig.render();
  ASSERT_TRUE(rig.audio->raise_output_error("gone"));
  EXPECT_FALSE(rig.voice->playback_tick(rig.now, *rig.output));
  EXPECT_TRUE(rig.voice->state().queued_samples.empty());
  EXPECT_EQ(rig.voice->state().output_rate, 0u);
}

// A playback thread that ends (here on a stream failure) emits its last
// events after a speak may already have started the next thread. The emit is
// held open until the next thread has opened its stream and ticked: the
// ending thread must close only its own stream, so the new job still plays
// to its end.
TEST(VoiceOut, AnEndingPlaybackThreadLeavesTheNextThreadItsStream) {
  auto audio = std::make_shared<platform::SimulatedAudio>();
  platform::StreamConfig config;
  config.sample_rate = 48000;
  config.channels = 1;
  audio->set_default_output(platform::SimulatedAudio::Device{{"spk", "Speakers"}, config, {}, {}, {}});
  std::unique_ptr<VoiceOut> voice;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<VoiceOutEvent> events;  // under mutex
  bool handed_over = false;           // under mutex
  std::atomic<bool> speech{false};
  std::atomic<int> barges{0};
  std::atomic<int> new_thread_ticks{0};
  std::atomic<std::thread::id> worker_thread{};
  std::atomic<std::thread::id> ending_thread{};
  const auto wait_for = [](const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 10s;
    while (!done() && Clock::now() < deadline) std::this_thread::yield();
    return done();
  };
  const auto queued = [&] {
    std::lock_guard lock(voice->state().mutex);
    return !voice->state().queued_samples.empty();
  };
  VoiceOutPorts ports;
  ports.now = [&] {
    const auto me = std::this_thread::get_id();
    if (ending_thread.load() != std::thread::id() && me != ending_thread.load() && me != worker_thread.load()) {
      ++new_thread_ticks;
    }
    return Clock::time_point() + 1h;
  };
  ports.devices = [audio] { return std::static_pointer_cast<platform::AudioDevices>(audio); };
  ports.vad_snapshot = [&] { return VadSnapshot{true, speech.load(), 500, static_cast<std::uint64_t>(barges.load() + 1)}; };
  ports.render_active = [] { return std::uint64_t{1000}; };
  ports.streamed = [&](const SpeakJob&, const Sink& sink) -> Status {
    worker_thread = std::this_thread::get_id();
    const std::vector<float> samples(960, 0.25f);
    sink(samples.data(), samples.size(), 48000);
    return {};
  };
  ports.emit = [&](const VoiceOutEvent& e) {
    if (e.kind == "barge-in" && ++barges == 1) {
      // The next tick fails the stream and barges in again as it ends.
      EXPECT_TRUE(audio->raise_output_error("gone"));
      voice->resume();
    } else if (e.kind == "barge-in" && barges == 2) {
      speech = false;
      ending_thread = std::this_thread::get_id();
      SpeakJob job;
      job.id = 2;
      job.text = "b";
      job.provider = "service";
      EXPECT_TRUE(voice->speak(nullptr, job).ok());
      EXPECT_TRUE(wait_for([&] { return new_thread_ticks.load() >= 2; })) << "the next thread never ticked";
      std::lock_guard lock(mutex);
      handed_over = true;
    }
    std::lock_guard lock(mutex);
    events.push_back(e);
    changed.notify_all();
  };
  voice = std::make_unique<VoiceOut>(ports);
  voice->configure_barge_in(true, 100);
  SpeakJob first;
  first.id = 1;
  first.text = "a";
  first.provider = "service";
  ASSERT_TRUE(voice->speak(nullptr, first).ok());
  ASSERT_TRUE(wait_for(queued));
  speech = true;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return handed_over; }));
  }
  // The new job plays on the new thread's stream to its end.
  const auto ended = [&] {
    std::lock_guard lock(mutex);
    return std::find(events.begin(), events.end(), end(2)) != events.end();
  };
  EXPECT_TRUE(wait_for([&] {
    audio->pull(480);
    return ended();
  })) << "the job on the new stream never ended";
  EXPECT_NE(voice->status_json().find(R"("speaking":false)"), std::string::npos);
  // The ended thread is joined too.
  for (const char* name : {"voice-playback-1", "voice-playback-2", "voice-worker"}) {
    EXPECT_TRUE(speech_services().stop(name, 5s)) << name;
  }
}

platform::VoiceBuffer i16_buffer(std::vector<std::int16_t> samples, double rate = 48000) {
  platform::VoiceBuffer b;
  b.frames = static_cast<std::uint32_t>(samples.size());
  b.sample_rate = rate;
  b.common_format = 3;
  b.i16 = std::move(samples);
  return b;
}

TEST(SystemVoice, VoicesRatesFormatsAndSilence) {
  Rig rig;
  ASSERT_TRUE(rig.open());
  rig.system->set_voices({{"en-us", "English (America)"}, {"de", "German"}});
  platform::VoiceBuffer odd;
  odd.frames = 5;
  odd.common_format = 2;
  rig.system->set_script({i16_buffer({16384, -16384}), odd, platform::VoiceBuffer{}});
  struct Case {
    std::optional<std::string> voice;
    std::optional<float> speed;
    std::optional<std::string> chosen;
    float rate;
  };
  const std::vector<Case> cases = {{"German", 2.0f, "de", 0.75f},
                                   {"en-us", 0.2f, "en-us", 0.25f},
                                   {"Klingon", std::nullopt, std::nullopt, 0.5f},
                                   {std::nullopt, std::nanf(""), std::nullopt, 0.5f}};
  for (const auto& c : cases) {
    SpeakJob job;
    job.id = 1;
    job.text = "hello";
    job.provider = "system";
    job.voice_id = c.voice;
    job.speed = c.speed;
    ASSERT_TRUE(rig.voice->speak(nullptr, job).ok());
    rig.render();
    const auto r = rig.system->renders().back();
    EXPECT_EQ(r.voice, c.chosen) << c.voice.value_or("(none)");
    EXPECT_FLOAT_EQ(r.rate, c.rate);
    EXPECT_EQ(rig.system->stops().back(), r.id);
  }
  // Two samples per job, the unreadable buffer gives none and keeps it alive.
  EXPECT_EQ(rig.voice->state().queued_samples.size(), 8u);
  EXPECT_FLOAT_EQ(rig.voice->state().queued_samples.front(), 0.5f);
  EXPECT_TRUE(rig.logs.sink->messages(log::Level::Warn).empty());
  // Buffers that stop coming trip the limit, and the voice is stopped.
  rig.system->set_script({i16_buffer({1, 2})});
  SpeakJob job;
  job.id = 9;
  job.text = "stalls";
  job.provider = "system";
  ASSERT_TRUE(rig.voice->speak(nullptr, job).ok());
  rig.render();
  const auto& segments = rig.voice->state().segments;
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.back().error, "system voice stopped producing audio");
  EXPECT_EQ(rig.system->stops().back(), rig.system->renders().back().id);
}

TEST(SystemVoice, EspeakSaysHelloInI16BuffersThenEnds) {
  std::string error;
  auto voice = platform::espeak_system_voice(&error);
  ASSERT_TRUE(voice) << error;
  EXPECT_FALSE(voice->voices().empty());
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t samples = 0;
  bool ended = false;
  int format = 0;
  ASSERT_TRUE(voice
                  ->render(1, "hello", std::nullopt, 0.5f,
                           [&](const platform::VoiceBuffer& b) {
                             std::lock_guard lock(mutex);
                             if (b.frames == 0) {
                               ended = true;
                             } else {
                               samples += b.frames;
                               format = b.common_format;
                             }
                             cv.notify_all();
                           })
                  .ok());
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return ended; }));
  EXPECT_GT(samples, 2000u);
  EXPECT_EQ(format, 3);
  EXPECT_EQ(platform::espeak_words_per_minute(1.0f), 350);
  EXPECT_EQ(platform::espeak_words_per_minute(0.1f), 80);
  EXPECT_EQ(platform::espeak_words_per_minute(0.75f), 263);
}

TEST(SpeakJob, ReadsObjectsAndArrays) {
  auto object = json::parse(R"({"id":3,"text":"hi","provider":"system","voiceId":null,"speed":1.5})");
  auto job = read_speak_job(*object);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->id, 3u);
  EXPECT_EQ(job->speed, 1.5f);
  EXPECT_FALSE(job->voice_id);
  auto array = json::parse(R"([4,"hi","x","v","m","k",null])");
  ASSERT_TRUE(read_speak_job(*array));
  auto missing = json::parse(R"({"id":3,"text":"hi"})");
  EXPECT_EQ(read_speak_job(*missing).error().message, "missing field `provider`");
}

}  // namespace
}  // namespace talvex::speech
