#include <gtest/gtest.h>

#include <atomic>

#include "log_sink.h"
#include "speech/capture.h"

namespace talvex::speech {
namespace {

using std::chrono::milliseconds;
using platform::SampleFormat;
using platform::SimulatedAudio;

struct Rig {
  std::shared_ptr<SimulatedAudio> audio = std::make_shared<SimulatedAudio>();
  std::atomic<std::uint64_t> now{1000};
  CaptureShared& state = capture_state();
  std::unique_ptr<MicSupervisor> supervisor;
  test::ScopedSink logs;

  Rig() {
    state.status.last_data_ms = 0;
    state.status.opened_at_ms = 0;
    state.status.restarts = 0;
    std::lock_guard lock(state.choice_mutex);
    state.selected_input.reset();
    state.fallback_notice.reset();
  }
  // The choice is process-wide: leave none behind for the command tests.
  ~Rig() {
    std::lock_guard lock(state.choice_mutex);
    state.selected_input.reset();
    state.fallback_notice.reset();
  }
  void add(const std::string& id, const std::string& name, platform::StreamConfig config = {}) {
    audio->add_input({{id, name}, config, {}, {}, {}});
  }
  MicSupervisor& sup() {
    if (!supervisor) {
      MicSupervisor::Ports ports;
      ports.devices = audio;
      ports.processor = make_pass_through_echo_processor;
      ports.now_ms = [this] { return now.load(); };
      supervisor = std::make_unique<MicSupervisor>(ports, state);
    }
    return *supervisor;
  }
  std::string error() {
    std::lock_guard lock(state.status.mutex);
    return state.status.capture_error.value_or("(none)");
  }
  void select(std::optional<std::string> name) {
    std::lock_guard lock(state.choice_mutex);
    state.selected_input = std::move(name);
  }
  std::optional<std::string> notice() {
    std::lock_guard lock(state.choice_mutex);
    return state.fallback_notice;
  }
  void feed() { audio->deliver_f32(std::vector<float>(480, 0.0f)); }
};

TEST(MicSupervisor, OpenFailuresTable) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> set_up;
    std::string error;
  };
  platform::StreamConfig odd;
  odd.format = SampleFormat::Other;
  odd.format_name = "i24";
  const std::vector<Case> cases = {
      {"no device", [](Rig&) {}, "no input device"},
      {"config", [](Rig& r) { r.audio->add_input({{"a", "Mic"}, {}, "busy", {}, {}}); r.audio->set_default_input("a"); },
       "input config: busy"},
      {"format", [&](Rig& r) { r.add("a", "Mic", odd); r.audio->set_default_input("a"); }, "unsupported sample format i24"},
      {"open", [](Rig& r) { r.audio->add_input({{"a", "Mic"}, {}, {}, "denied", {}}); r.audio->set_default_input("a"); },
       "open stream: denied"},
      {"start", [](Rig& r) { r.audio->add_input({{"a", "Mic"}, {}, {}, {}, "gone"}); r.audio->set_default_input("a"); },
       "start stream: gone"},
  };
  for (const auto& c : cases) {
    Rig rig;
    c.set_up(rig);
    EXPECT_EQ(rig.sup().tick(), milliseconds(250)) << c.what;
    EXPECT_EQ(rig.error(), c.error) << c.what;
    EXPECT_EQ(rig.state.status.restarts.load(), 1u) << c.what;
    EXPECT_EQ(rig.logs.sink->messages(log::Level::Warn),
              (std::vector<std::string>{"mic: could not open the input, retrying", "mic: stream lost, reopening"}))
        << c.what;
    // The back-off grows while opens keep failing.
    EXPECT_EQ(rig.sup().tick(), milliseconds(500)) << c.what;
    EXPECT_EQ(rig.sup().tick(), milliseconds(1000)) << c.what;
    EXPECT_EQ(rig.sup().tick(), milliseconds(2000)) << c.what;
    EXPECT_EQ(rig.sup().tick(), milliseconds(2000)) << c.what;
  }
}

TEST(MicSupervisor, SilenceAndStreamErrorsAreLostStreamsAndDataResetsTheBackOff) {
  Rig rig;
  rig.add("a", "Mic");
  rig.audio->set_default_input("a");
  EXPECT_EQ(rig.sup().tick(), milliseconds(250));
  EXPECT_TRUE(capture_is_alive(rig.state.status, rig.now + 3000));
  EXPECT_FALSE(capture_is_alive(rig.state.status, rig.now + 3001));
  rig.now += 3000;
  EXPECT_EQ(rig.sup().tick(), milliseconds(250));  // still within 3000 ms
  rig.now += 1;
  EXPECT_EQ(rig.sup().tick(), milliseconds(250));  // lost: first back-off
  EXPECT_EQ(rig.error(), "Mic: no audio");
  EXPECT_EQ(rig.state.status.opened_at_ms.load(), 0u);
  EXPECT_EQ(rig.sup().tick(), milliseconds(250));  // reopened
  rig.now += 3001;
  EXPECT_EQ(rig.sup().tick(), milliseconds(500));
  EXPECT_EQ(rig.sup().tick(), milliseconds(250));  // reopened

  // Data flows: the error clears and the back-off starts again.
  rig.feed();
  rig.now += 100;
  rig.sup().tick();
  EXPECT_EQ(rig.error(), "(none)");
  EXPECT_EQ(rig.sup().attempts(), 0u);
  EXPECT_TRUE(capture_is_alive(rig.state.status, rig.state.status.last_data_ms + 2000));
  EXPECT_FALSE(capture_is_alive(rig.state.status, rig.state.status.last_data_ms + 2001));
  rig.audio->raise_error("overrun");
  EXPECT_EQ(rig.sup().tick(), milliseconds(250));
  EXPECT_EQ(rig.error(), "Mic: stream error");
  EXPECT_EQ(rig.state.status.restarts.load(), 3u);
}

TEST(MicSupervisor, ADefaultChangeSwitchesWithoutTouchingTheError) {
  Rig rig;
  rig.add("a", "Built-in");
  rig.add("b", "Headset");
  rig.audio->set_default_input("a");
  rig.sup().tick();
  rig.feed();
  rig.audio->set_default_input("b");
  rig.now += 999;
  rig.sup().tick();
  EXPECT_EQ(rig.audio->open_device(), "a");  // checked at most once a second
  rig.now += 1;
  rig.feed();
  EXPECT_EQ(rig.sup().tick(), milliseconds(250));
  EXPECT_EQ(rig.audio->open_device(), "b");
  EXPECT_EQ(rig.state.status.restarts.load(), 1u);
  EXPECT_EQ(rig.logs.sink->messages(log::Level::Info).back(), "mic: capturing");
}

TEST(PickInputDevice, SelectionTable) {
  struct Case {
    std::optional<std::string> selection;
    std::optional<std::string> default_id;
    std::optional<std::string> picked;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "a", "a", std::nullopt},
      {"Headset", "a", "b", std::nullopt},
      {"  Headset ", "a", "b", std::nullopt},
      {"Gone", "a", "a", "The microphone \"Gone\" is not available, using \"Built-in\" instead."},
      {"   ", "a", "a", std::nullopt},
      {"Gone", std::nullopt, std::nullopt, "kept"},
      {"Gone", "x", "x", "kept"},  // default not listed
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.add("a", "Built-in");
    rig.add("b", "Headset");
    rig.audio->set_default_input(c.default_id);
    rig.select(c.selection);
    {
      std::lock_guard lock(rig.state.choice_mutex);
      rig.state.fallback_notice = "kept";
    }
    auto picked = pick_input_device(*rig.audio, rig.state);
    EXPECT_EQ(picked ? std::optional(picked->id) : std::nullopt, c.picked) << c.selection.value_or("(none)");
    EXPECT_EQ(rig.notice(), c.notice) << c.selection.value_or("(none)");
  }
}

TEST(SampleRing, KeepsExactlyTheNewestSamples) {
  SampleRing ring(10);
  std::vector<float> a = {1, 2, 3, 4, 5, 6, 7, 8};
  ring.append(a.data(), a.size());
  ring.append(a.data(), 4);
  EXPECT_EQ(ring.copy(), (std::vector<float>{3, 4, 5, 6, 7, 8, 1, 2, 3, 4}));
  EXPECT_EQ(ring.copy(8), (std::vector<float>{3, 4}));
  std::vector<float> big(25);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
  ring.append(big.data(), big.size());
  EXPECT_EQ(ring.copy().front(), 15.0f);
  EXPECT_EQ(ring.size(), 10u);
}

TEST(MicSupervisor, I16SamplesAreScaledIntoTheCapturedBuffer) {
  Rig rig;
  platform::StreamConfig config;
  config.format = SampleFormat::I16;
  rig.add("a", "Mic", config);
  rig.audio->set_default_input("a");
  {
    std::lock_guard lock(rig.state.buffer_mutex);
    rig.state.buffer.clear();
  }
  rig.sup().tick();
  rig.audio->deliver_i16(std::vector<std::int16_t>(480, 32767));
  std::lock_guard lock(rig.state.buffer_mutex);
  ASSERT_EQ(rig.state.buffer.size(), 480u);
  EXPECT_FLOAT_EQ(rig.state.buffer.at(0), 1.0f);
  rig.state.buffer.clear();
}

}  // namespace
}  // namespace talvex::speech
