// The sound-server layer and the capture supervisor against a real, private
// PulseAudio daemon, as scripts/pulse-test.sh starts one: a null sink
// "Speakers" and the microphones "Microphone" (the default) and "Headset"
// remapped from its monitor. Elsewhere it skips; TALVEX_PULSE_TEST=1 makes
// a missing server a failure.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/audio_devices.h"
#include "platform/child_process.h"
#include "speech/capture.h"
#include "speech/voice_out.h"
#include "support/wait_until.h"

namespace talvex::speech {
namespace {

using namespace std::chrono_literals;

Status pactl(std::vector<std::string> args) {
  auto out = platform::run_and_collect(platform::Command("pactl", std::move(args)), {}, 10s);
  if (!out.ok()) return fail(out.error());
  if (!out.value().status.success()) return fail(out.value().stderr_bytes);
  return {};
}

// Plays a 440 Hz tone to the sink until dropped.
struct Tone {
  std::unique_ptr<platform::ChildProcess> child;
  platform::PipeWriter writer{platform::Fd()};
  std::atomic<bool> stop{false};
  std::thread feeder;
  Tone() {
    platform::Command c("pacat", {"--playback", "--device=speakers", "--format=float32le", "--rate=48000",
                                  "--channels=1", "--latency-msec=20"});
    c.stdout_mode = c.stderr_mode = platform::Stdio::Null;
    auto spawned = platform::ChildProcess::spawn(c);
    if (!spawned.ok()) return;
    child = std::move(spawned).value();
    writer = platform::PipeWriter(child->take_stdin());
    feeder = std::thread([this] {
      std::vector<float> block(480);
      std::size_t t = 0;
      while (!stop.load()) {
        for (auto& x : block) x = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(t++) / 48000));
        if (!writer.write_all({reinterpret_cast<const char*>(block.data()), block.size() * sizeof(float)}).ok()) break;
      }
    });
  }
  ~Tone() {
    stop = true;
    writer.close();
    if (child) (void)child->kill();
    if (feeder.joinable()) feeder.join();
  }
};

// Records the default microphone as floats, counting samples above a level.
class Loudness {
 public:
  Loudness(platform::AudioDevices& devices, float level) : level_(level) {
    auto mic = devices.default_input();
    if (!mic) return;
    platform::StreamConfig config;
    config.sample_rate = 48000;
    config.channels = 1;
    config.format = platform::SampleFormat::F32;
    platform::InputCallbacks callbacks;
    callbacks.data = [this](const void* data, std::size_t count) {
      const auto* x = static_cast<const float*>(data);
      std::size_t n = 0;
      for (std::size_t i = 0; i < count; ++i) n += std::fabs(x[i]) > level_;
      std::lock_guard lock(mutex_);
      loud_ += n;
      cv_.notify_all();
    };
    auto stream = devices.open_input(*mic, config, callbacks);
    if (stream.ok() && stream.value()->start().ok()) stream_ = std::move(stream).value();
  }
  bool recording() const { return stream_ != nullptr; }
  bool wait_for(std::size_t samples) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return loud_ > samples; });
  }

 private:
  float level_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t loud_ = 0;
  std::unique_ptr<platform::InputStream> stream_;  // last: stops first
};

class Pulse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    devices_ = platform::connect_pulse_audio(&error);
    if (!devices_) {
      const char* required = std::getenv("TALVEX_PULSE_TEST");
      if (required && std::string(required) == "1") FAIL() << "TALVEX_PULSE_TEST=1 but no sound server: " << error;
      GTEST_SKIP() << "no sound server (" << error << "): run through scripts/pulse-test.sh";
    }
  }
  std::shared_ptr<platform::AudioDevices> devices_;
};

std::string device_of(CaptureShared& state) {
  std::lock_guard lock(state.status.mutex);
  return state.status.capture_device.value_or("(none)");
}

std::vector<std::string> names(const std::vector<platform::AudioDevice>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.name.value_or("(none)"));
  return out;
}

TEST_F(Pulse, DevicesAreDescriptionsAndMonitorsAreNoInputs) {
  EXPECT_EQ(names(devices_->inputs()), (std::vector<std::string>{"Microphone", "Headset"}));
  EXPECT_EQ(names(devices_->outputs()), (std::vector<std::string>{"Speakers"}));
  auto mic = devices_->default_input();
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->name, "Microphone");
  auto config = devices_->default_input_config(*mic);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config.value().sample_rate, 48000u);
  EXPECT_EQ(config.value().format, platform::SampleFormat::I16);
  EXPECT_FALSE(devices_->default_input_config({"nowhere", std::nullopt}).ok());
}

TEST_F(Pulse, ATonePlayedToTheSinkIsCaptured) {
  Loudness mic(*devices_, 0.25f);
  ASSERT_TRUE(mic.recording());
  Tone tone;
  ASSERT_TRUE(tone.child);
  EXPECT_TRUE(mic.wait_for(4800));
}

TEST_F(Pulse, TheSupervisorFollowsADefaultSourceSwitch) {
  ASSERT_TRUE(pactl({"set-default-source", "mic"}).ok());
  std::atomic<std::uint64_t> now{1000};
  MicSupervisor::Ports ports;
  ports.devices = devices_;
  ports.processor = make_pass_through_echo_processor;
  ports.now_ms = [&] { return now.load(); };
  auto& state = capture_state();
  MicSupervisor supervisor(ports, state);
  supervisor.tick();
  EXPECT_EQ(device_of(state), "Microphone");
  ASSERT_TRUE(pactl({"set-default-source", "mic2"}).ok());
  now += 1000;
  supervisor.tick();
  EXPECT_EQ(device_of(state), "Headset");
  supervisor.end();
  ASSERT_TRUE(pactl({"set-default-source", "mic"}).ok());
}

TEST_F(Pulse, ASystemVoiceJobIsRecordedFromTheMonitor) {
  VoiceOutPorts ports;
  ports.threads = false;
  ports.emit = [](const VoiceOutEvent&) {};
  ports.devices = [this] { return devices_; };
  VoiceOut voice(ports);
  const auto output = voice.playback_open();
  ASSERT_TRUE(output.ok());
  Loudness mic(*devices_, 0.05f);
  ASSERT_TRUE(mic.recording());
  SpeakJob job;
  job.id = 1;
  job.text = "hello there, this is the system voice";
  job.provider = "system";
  ASSERT_TRUE(voice.speak(nullptr, job).ok());
  ASSERT_TRUE(voice.worker_step(std::chrono::milliseconds(0)));
  EXPECT_TRUE(mic.wait_for(2000));
}

TEST_F(Pulse, OutputIndexMuteAndVolume) {
  ASSERT_TRUE(pactl({"set-sink-volume", "speakers", "50%"}).ok());
  ASSERT_TRUE(pactl({"set-sink-mute", "speakers", "1"}).ok());
  auto index = devices_->default_output_index();
  ASSERT_TRUE(index);
  auto levels = devices_->output_levels(*index);
  ASSERT_TRUE(levels);
  EXPECT_TRUE(levels->mute);
  ASSERT_FALSE(levels->volumes.empty());
  EXPECT_NEAR(levels->volumes[0], 0.5f, 0.01f);
  ASSERT_TRUE(pactl({"set-sink-mute", "speakers", "0"}).ok());
  EXPECT_FALSE(devices_->output_levels(*index)->mute);
  EXPECT_FALSE(devices_->output_levels(*index + 100));
}

// Another program recording the microphone shows as a stream named by its
// application id, with its pid; once it ends the stream is gone.
TEST_F(Pulse, RecordingStreamsOfOtherPrograms) {
  const auto ours = devices_->recording_streams();
  ASSERT_TRUE(ours);
  platform::Command c("pacat", {"--record", "--device=mic", "--raw", "--property=application.id=us.zoom.test"});
  c.stdin_mode = c.stdout_mode = c.stderr_mode = platform::Stdio::Null;
  auto spawned = platform::ChildProcess::spawn(c);
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  auto child = std::move(spawned).value();
  auto find = [&]() -> std::optional<platform::RecordingStream> {
    for (const auto& s : devices_->recording_streams().value_or(std::vector<platform::RecordingStream>{})) {
      if (s.application_id == "us.zoom.test") return s;
    }
    return std::nullopt;
  };
  // No event tells of another program's stream: look again until it shows.
  std::optional<platform::RecordingStream> stream;
  talvex::testing::wait_until([&] { return (stream = find()).has_value(); }, 10s);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->corked);
  EXPECT_EQ(stream->pid, child->pid());
  EXPECT_EQ(stream->binary, "pacat");
  ASSERT_TRUE(child->kill().ok());
  child.reset();
  talvex::testing::wait_until([&] { return !find(); }, 10s);
  EXPECT_FALSE(find());
}

}  // namespace
}  // namespace talvex::speech
