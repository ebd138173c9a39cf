#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "platform/audio_devices.h"
#include "voice/hygiene.h"

namespace talvex::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Device reads: dOut of the system object, mute by element, volume by
// element; anything absent fails.
struct FakeAudio {
  std::optional<std::uint32_t> device = 3;
  std::map<std::uint32_t, std::uint32_t> mute;
  std::map<std::uint32_t, float> volume;
};

HygieneDeps deps_of(const FakeAudio& audio, std::string ps = {}, std::optional<std::vector<AudioProcess>> procs = {}) {
  HygieneDeps d;
  d.process_list = [ps] { return ps; };
  d.audio_processes = [procs] { return procs; };
  d.read_u32 = [audio](std::uint32_t object, std::uint32_t selector, std::uint32_t, std::uint32_t element) {
    if (object == 1) return audio.device ? std::pair{true, *audio.device} : std::pair{false, 0u};
    (void)selector;
    const auto it = audio.mute.find(element);
    return it == audio.mute.end() ? std::pair{false, 0u} : std::pair{true, it->second};
  };
  d.output_volume = [audio](std::uint32_t, std::uint32_t element) {
    const auto it = audio.volume.find(element);
    return it == audio.volume.end() ? std::pair{false, 0.0f} : std::pair{true, it->second};
  };
  d.input_fallback = [] { return std::optional<std::string>(); };
  d.elapsed_ms = [] { return std::uint64_t{1}; };
  d.own_pid = 100;
  return d;
}

TEST(VoiceHygiene, OutputStates) {
  struct Case {
    const char* name;
    FakeAudio audio;
    const char* output;
  };
  const Case cases[] = {
      {"muted", {3, {{0, 1}}, {{0, 0.5f}}}, R"({"supported":true,"muted":true,"volume":0.5,"silent":true})"},
      {"at 0.01", {3, {{0, 0}}, {{0, 0.01f}}}, R"({"supported":true,"muted":false,"volume":0.01,"silent":true})"},
      {"above", {3, {{0, 0}}, {{0, 0.0101f}}}, R"({"supported":true,"muted":false,"volume":0.0101,"silent":false})"},
      {"channels", {3, {{1, 1}, {2, 0}}, {{1, 0.2f}, {2, 0.4f}}},
       R"({"supported":true,"muted":false,"volume":0.3,"silent":false})"},
      {"no device", {0, {{0, 1}}, {{0, 1.0f}}}, R"({"supported":false,"muted":false,"volume":null,"silent":false})"},
      {"nothing readable", {3, {}, {}}, R"({"supported":false,"muted":false,"volume":null,"silent":false})"},
  };
  for (const Case& c : cases) {
    HygieneState state;
    state.quiet_auto = false;
    const std::string json = voice_hygiene_state_json(state, deps_of(c.audio));
    EXPECT_EQ(json.substr(0, json.find(",\"quiet\"")), std::string("{\"output\":") + c.output) << c.name;
  }
}

TEST(VoiceHygiene, QuietReasonsAndDetection) {
  const std::vector<AudioProcess> procs = {
      {true, 5, "us.zoom.test"},          {true, 100, "us.zoom.ours"},   {false, 6, "com.microsoft.teams"},
      {true, 7, "COM.Google.Chrome.helper"}, {true, 8, "com.apple.WebKit.GPU"}, {true, 9, std::nullopt},
      {true, std::nullopt, "com.loom.desktop"}, {true, 10, "org.example.recorder"}};
  HygieneState state;
  state.quiet_manual = true;
  const auto deps = deps_of({3, {{0, 0}}, {{0, 1.0f}}}, "/System/Library/CoreServices/screensharingd\ncpthost\n", procs);
  EXPECT_EQ(voice_hygiene_state_json(state, deps),
            R"({"output":{"supported":true,"muted":false,"volume":1.0,"silent":false},)"
            R"("quiet":{"manual":true,"auto":true,"active":true,"reasons":["manual","call","screen-share"]},)"
            R"("detection":{"micInCall":true,"screenSharing":true,"micApps":["us.zoom.test","COM.Google.Chrome.helper","com.loom.desktop"],"micSupported":true},)"
            R"("holdSpeech":true,"inputFallback":null})");

  HygieneState off;
  off.quiet_manual = true;
  off.quiet_auto = false;
  const std::string json = voice_hygiene_state_json(off, deps);
  EXPECT_NE(json.find(R"("reasons":["manual"])"), std::string::npos);
  EXPECT_NE(json.find(R"("detection":{"micInCall":false,"screenSharing":false,"micApps":[],"micSupported":false})"),
            std::string::npos);
}

TEST(VoiceHygiene, DetectionIsCachedForUnderThreeSeconds) {
  int runs = 0;
  std::uint64_t now = 1000;
  HygieneDeps deps = deps_of({});
  deps.process_list = [&] {
    ++runs;
    return std::string("CptHost\n");
  };
  deps.elapsed_ms = [&] { return now; };
  HygieneState state;
  EXPECT_TRUE(detect_mic_and_screen_share(state, deps).screen_sharing);
  now += 2999;
  (void)detect_mic_and_screen_share(state, deps);
  EXPECT_EQ(runs, 1);
  now += 1;
  (void)detect_mic_and_screen_share(state, deps);
  EXPECT_EQ(runs, 2);
}

// The sound server's streams as the detection reads them: a corked stream
// is not capturing, the binary stands in for a missing application id, and
// a server that cannot list gives no answer (the microphone unsupported).
TEST(VoiceHygiene, RecordingStreamsAreTheAudioProcesses) {
  platform::SimulatedAudio audio;
  EXPECT_EQ(recording_processes(audio), std::nullopt);
  audio.set_recording_streams(std::vector<platform::RecordingStream>{
      {false, 41, "us.zoom.test", "zoom"},
      {true, 42, "com.microsoft.teams", std::nullopt},
      {false, std::nullopt, std::nullopt, "com.loom.desktop"},
      {false, 44, std::nullopt, std::nullopt}});
  const auto procs = recording_processes(audio);
  ASSERT_TRUE(procs);
  ASSERT_EQ(procs->size(), 4u);
  EXPECT_EQ((*procs)[0].bundle_id, "us.zoom.test");
  EXPECT_EQ((*procs)[0].pid, 41);
  EXPECT_TRUE((*procs)[0].capturing);
  EXPECT_FALSE((*procs)[1].capturing);
  EXPECT_EQ((*procs)[2].bundle_id, "com.loom.desktop");
  EXPECT_EQ((*procs)[2].pid, std::nullopt);
  EXPECT_EQ((*procs)[3].bundle_id, std::nullopt);

  HygieneDeps deps = deps_of({});
  deps.audio_processes = [&] { return recording_processes(audio); };
  HygieneState state;
  const Detection d = detect_mic_and_screen_share(state, deps);
  EXPECT_TRUE(d.mic_supported);
  EXPECT_TRUE(d.mic_in_call);
  EXPECT_EQ(d.mic_apps, (std::vector<std::string>{"us.zoom.test", "com.loom.desktop"}));
}

TEST(VoiceHygiene, TheProcessListComesFromPs) {
  talvex::testing::TempDir dir;
  const fs::path ps = dir.path() / "ps";
  std::ofstream(ps) << "#!/bin/sh\n[ \"$1 $2 $3\" = \"-A -o comm=\" ] || exit 1\n"
                       "printf '  /usr/libexec/screensharingd  \\nSCREENSHARINGD\\nbash\\n'\n";
  fs::permissions(ps, fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  const std::string listing = default_hygiene_deps().process_list();
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(process_names(listing), (std::vector<std::string>{"screensharingd", "SCREENSHARINGD", "bash"}));
}

// Escape's registrations and the delays of the disarms, run when the test says.
struct EscapeFixture : ::testing::Test {
  EscapeFixture() {
    key.register_escape = [this]() -> Status {
      log.push_back("register");
      if (refuse) return fail("taken");
      return {};
    };
    key.unregister_escape = [this] { log.push_back("unregister"); };
    key.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      log.push_back("wait " + std::to_string(delay.count()));
      delayed.push_back(std::move(work));
    };
    key.elapsed_ms = [this] { return now; };
    key.last_stop_ms = [this] { return last_stop; };
  }
  void run_delayed() {
    for (auto& work : std::exchange(delayed, {})) work();
  }
  HygieneState state;
  EscapeKey key;
  std::uint64_t now = 10'000;
  std::uint64_t last_stop = 0;
  bool refuse = false;
  std::vector<std::string> log;
  std::vector<std::function<void()>> delayed;
};

TEST_F(EscapeFixture, ArmingRegistersOnceAndDisarmingWaitsOutTheDoublePress) {
  set_speech_escape_armed(state, key, true);
  set_speech_escape_armed(state, key, true);
  last_stop = now;
  now += 400;
  set_speech_escape_armed(state, key, false);
  set_speech_escape_armed(state, key, true);  // re-armed within the wait
  run_delayed();
  now += 1;
  set_speech_escape_armed(state, key, false);
  set_speech_escape_armed(state, key, false);
  run_delayed();
  EXPECT_EQ(log, (std::vector<std::string>{"register", "wait 1100", "wait 1099", "wait 1099", "unregister"}));
}

TEST_F(EscapeFixture, TheFirstWaitAndARefusedRegistration) {
  last_stop = now - 1;
  set_speech_escape_armed(state, key, false);
  refuse = true;
  set_speech_escape_armed(state, key, true);
  EXPECT_FALSE(state.escape_registered.load());
  refuse = false;
  set_speech_escape_armed(state, key, true);
  EXPECT_EQ(log, (std::vector<std::string>{"wait 1499", "register", "register"}));
  EXPECT_TRUE(state.escape_registered.load());
}

}  // namespace
}  // namespace talvex::voice
