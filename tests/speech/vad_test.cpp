#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "log_sink.h"
#include "speech/vad.h"

namespace talvex::speech {
namespace {

constexpr std::size_t kBlock = 960;  // one 20 ms frame once at 16 kHz

// Answers what the test says the next frames are.
class ScriptedDetector : public FrameDetector {
 public:
  explicit ScriptedDetector(bool* speech) : speech_(speech) {}
  bool set_mode(int mode) override {
    mode_ = mode;
    return true;
  }
  bool set_sample_rate(int) override { return true; }
  int process(const std::int16_t*, std::size_t length) override { return length == 320 && *speech_ ? 1 : 0; }
  int mode_ = -1;

 private:
  bool* speech_;
};

struct Rig {
  bool speech = false;
  Vad vad{std::make_unique<ScriptedDetector>(&speech)};
  test::ScopedSink logs;
  Rig() { vad.restart(true); }
  // `count` frames, each a constant level so its 16 kHz samples are known.
  void frames(std::size_t count, bool voiced, float level = 0.1f) {
    speech = voiced;
    std::vector<float> block(kBlock, level);
    for (std::size_t i = 0; i < count; ++i) vad.process_block(block.data(), block.size());
  }
  std::size_t finalized() {
    std::size_t n = 0;
    for (const auto& m : logs.sink->messages(log::Level::Info)) n += m == "VAD finalized utterance";
    return n;
  }
};

TEST(VadTuning, EdgeTable) {
  struct Case {
    const char* what;
    VadSettings settings;
    VadTuning want;
  };
  const VadTuning d{1044, 162, 180000, 4448, 0.003f, 2, 2};
  auto with = [](auto change) {
    VadSettings s;
    change(s);
    return s;
  };
  auto tuned = [&](auto change) {
    VadTuning t = d;
    change(t);
    return t;
  };
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Case> cases = {
      {"defaults", {}, d},
      {"5 s", with([](auto& s) { s.max_recording_duration_secs = 5; }), tuned([](auto& t) { t.max_utterance_ms = 5000; })},
      {"0 s", with([](auto& s) { s.max_recording_duration_secs = 0; }), tuned([](auto& t) { t.max_utterance_ms = 5000; })},
      {"6 s", with([](auto& s) { s.max_recording_duration_secs = 6; }), tuned([](auto& t) { t.max_utterance_ms = 6000; })},
      {"601 s", with([](auto& s) { s.max_recording_duration_secs = 601; }),
       tuned([](auto& t) { t.max_utterance_ms = 600000; })},
      {"largest s", with([](auto& s) { s.max_recording_duration_secs = kMax; }),
       tuned([](auto& t) { t.max_utterance_ms = 600000; })},
      {"small hop", with([](auto& s) { s.hop_size = 100; }),
       tuned([](auto& t) { t.silence_limit_ms = 261, t.min_speech_ms = 120, t.pre_roll_samples = 16 * 69; })},
      {"no silence", with([](auto& s) { s.silence_chunks = 0; }), tuned([](auto& t) { t.silence_limit_ms = 200; })},
      {"no pre-roll", with([](auto& s) { s.pre_speech_chunks = 0; }), tuned([](auto& t) { t.pre_roll_samples = 640; })},
      {"overflow", with([](auto& s) { s.hop_size = kMax, s.silence_chunks = kMax, s.min_speech_chunks = kMax,
                                      s.pre_speech_chunks = kMax; }),
       tuned([](auto& t) { t.silence_limit_ms = 6000, t.min_speech_ms = 4000, t.pre_roll_samples = 19200; })},
      {"gate off", with([](auto& s) { s.noise_gate_threshold = -1; }), tuned([](auto& t) { t.rms_gate = 0; })},
      {"gate nan", with([](auto& s) { s.noise_gate_threshold = std::nanf(""); }), tuned([](auto& t) { t.rms_gate = 0; })},
      {"0.0089", with([](auto& s) { s.sensitivity_rms = 0.0089f; }),
       tuned([](auto& t) { t.start_frames = 3, t.detector_mode = 0; })},
      {"0.004", with([](auto& s) { s.sensitivity_rms = 0.004f; }),
       tuned([](auto& t) { t.start_frames = 4, t.detector_mode = 0; })},
      {"0.01", with([](auto& s) { s.sensitivity_rms = 0.01f; }), tuned([](auto& t) { t.detector_mode = 1; })},
      {"0.02", with([](auto& s) { s.sensitivity_rms = 0.02f; }), tuned([](auto& t) { t.detector_mode = 3; })},
      {"nan", with([](auto& s) { s.sensitivity_rms = std::nanf(""); }),
       tuned([](auto& t) { t.start_frames = 4, t.detector_mode = 3; })},
  };
  for (const auto& c : cases) EXPECT_EQ(vad_tuning_from_settings(c.settings), c.want) << c.what;
  EXPECT_EQ(detector_mode_for(0), 3);
  EXPECT_EQ(detector_mode_for(1), 2);
  EXPECT_EQ(detector_mode_for(2), 0);
  EXPECT_EQ(detector_mode_for(3), 1);
}

TEST(Vad, TwoSpeechFramesStartWithThePreRollEndingInTheSecond) {
  Rig rig;
  for (int k = 0; k < 20; ++k) rig.frames(1, false, 0.001f * static_cast<float>(k + 1));
  rig.frames(1, true, 0.5f);
  rig.frames(1, false, 0.02f);
  rig.frames(1, true, 0.3f);
  EXPECT_FALSE(rig.vad.snapshot().speech_active) << "one speech frame never starts";
  rig.frames(1, true, 0.4f);
  const auto s = rig.vad.snapshot();
  EXPECT_TRUE(s.speech_active);
  EXPECT_EQ(s.utterance_id, 1u);
  EXPECT_EQ(s.speech_ms, 20u);
  auto peek = rig.vad.peek(0, 0);
  ASSERT_EQ(peek.samples.size(), 4448u);  // the pre-roll, the current frame last and only once
  EXPECT_EQ(peek.samples.back(), static_cast<std::int16_t>(std::lround(0.4 * 32767)));
  EXPECT_EQ(peek.samples[4448 - 321], static_cast<std::int16_t>(std::lround(0.3 * 32767)));
  rig.frames(1, true, 0.6f);
  peek = rig.vad.peek(1, 4448);
  EXPECT_EQ(peek.samples.size(), 320u);
  EXPECT_EQ(peek.next_offset, 4768u);
  // An old id gets the running utterance from its first sample.
  EXPECT_EQ(rig.vad.peek(0, 4448).samples.size(), 4768u);
}

TEST(Vad, SilenceTimeoutAtThe53rdFrameAndShortUtterancesDropped) {
  Rig rig;
  rig.frames(10, true);  // started at the 2nd: 9 frames of speech time
  rig.frames(52, false);
  EXPECT_TRUE(rig.vad.snapshot().speech_active);
  rig.frames(1, false);
  EXPECT_FALSE(rig.vad.snapshot().speech_active);
  auto segment = rig.vad.take_next_segment();
  ASSERT_TRUE(segment);
  EXPECT_EQ(segment->samples.size(), (10u + 53u) * 320u);
  EXPECT_EQ(segment->duration_ms, 1260u);
  EXPECT_EQ(rig.finalized(), 1u);
  // Under 162 ms of speech: nothing queued, nothing logged.
  rig.frames(8, true);  // 7 frames, 140 ms
  rig.frames(53, false);
  EXPECT_FALSE(rig.vad.take_next_segment());
  EXPECT_EQ(rig.finalized(), 1u);
  const auto peek = rig.vad.peek(2, 0);
  EXPECT_EQ(peek.id, 2u);
  EXPECT_TRUE(peek.samples.empty());
  EXPECT_FALSE(peek.speech_active);
}

TEST(Vad, MaxDurationClosesWhileSpeakingAndTheNextGetsANewId) {
  Rig rig;
  VadSettings s;
  s.max_recording_duration_secs = 0;  // 5000 ms
  rig.vad.apply_tuning(vad_tuning_from_settings(s));
  rig.frames(250, true);  // 249 frames of speech time
  EXPECT_TRUE(rig.vad.snapshot().speech_active);
  rig.frames(1, true);
  EXPECT_FALSE(rig.vad.snapshot().speech_active);
  ASSERT_TRUE(rig.vad.take_next_segment());
  rig.frames(1, true);
  EXPECT_FALSE(rig.vad.snapshot().speech_active);
  rig.frames(1, true);
  EXPECT_EQ(rig.vad.snapshot().utterance_id, 2u);
}

TEST(Vad, SplitAndTheGate) {
  Rig rig;
  EXPECT_FALSE(rig.vad.split());
  rig.frames(3, true);
  EXPECT_TRUE(rig.vad.split());
  EXPECT_FALSE(rig.vad.take_next_segment()) << "40 ms of speech is too short to keep";
  rig.frames(20, true);
  EXPECT_TRUE(rig.vad.split());
  EXPECT_TRUE(rig.vad.take_next_segment());
  // Voiced frames under the RMS gate are not speech; without a gate they are.
  rig.frames(5, true, 0.001f);
  EXPECT_FALSE(rig.vad.snapshot().speech_active);
  VadSettings s;
  s.noise_gate_threshold = 0;
  rig.vad.apply_tuning(vad_tuning_from_settings(s));
  rig.frames(2, true, 0.001f);
  EXPECT_TRUE(rig.vad.snapshot().speech_active);
  // Disabled, blocks are ignored; a restart drops what was queued.
  rig.vad.restart(false);
  rig.frames(5, true);
  EXPECT_FALSE(rig.vad.snapshot().speech_active);
}

TEST(FrameDetector, TheLibraryHearsABuzzAndNotSilence) {
  auto detector = make_frame_detector();
  ASSERT_TRUE(detector);
  ASSERT_TRUE(detector->set_sample_rate(16000));
  ASSERT_TRUE(detector->set_mode(0));
  std::vector<std::int16_t> silence(320, 0), buzz(320);
  EXPECT_EQ(detector->process(silence.data(), silence.size()), 0);
  int voiced = 0;
  for (int f = 0; f < 50; ++f) {
    for (std::size_t i = 0; i < buzz.size(); ++i) {
      const double t = static_cast<double>(f * 320 + static_cast<int>(i)) / 16000.0;
      double v = 0;
      for (int h = 1; h <= 10; ++h) v += std::sin(2 * M_PI * 150 * h * t) / h;
      buzz[i] = static_cast<std::int16_t>(v * 6000);
    }
    voiced += detector->process(buzz.data(), buzz.size()) == 1;
  }
  EXPECT_GT(voiced, 40);
  EXPECT_EQ(detector->process(silence.data(), 321), -1);
}

TEST(VadSettings, ReadingNeedsAllNineKeys) {
  auto parsed = json::parse(
      R"({"enabled":false,"hopSize":512,"sensitivityRms":0.02,"peakThreshold":0.5,"silenceChunks":1,)"
      R"("minSpeechChunks":2,"preSpeechChunks":3,"noiseGateThreshold":0,"maxRecordingDurationSecs":9,"x":1})");
  ASSERT_TRUE(parsed);
  auto s = read_vad_settings(*parsed);
  ASSERT_TRUE(s);
  EXPECT_EQ(write_vad_settings(*s),
            R"({"enabled":false,"hopSize":512,"sensitivityRms":0.02,"peakThreshold":0.5,"silenceChunks":1,)"
            R"("minSpeechChunks":2,"preSpeechChunks":3,"noiseGateThreshold":0.0,"maxRecordingDurationSecs":9})");
  auto array = json::parse("[true,1024,0.012,0.035,45,7,12,0.003,180]");
  ASSERT_TRUE(read_vad_settings(*array));
  auto missing = json::parse(R"({"enabled":true})");
  auto r = read_vad_settings(*missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "missing field `hopSize`");
}

}  // namespace
}  // namespace talvex::speech
