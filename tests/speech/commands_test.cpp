#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "speech/capture.h"
#include "platform/mic_consent.h"
#include "speech/permissions.h"
#include "speech/speech.h"
#include "speech/vad.h"
#include "support/command_app.h"
#include "support/temp_dir.h"

namespace talvex::speech {
namespace {

using talvex::testing::call;

class SpeechCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_speech_commands(*registry).ok());
    app_ = talvex::testing::command_app(registry, dir_.path());
    audio_->add_input({{"a", "Built-in"}, {}, {}, {}, {}});
    audio_->add_input({{"b", std::nullopt}, {}, {}, {}, {}});
    audio_->add_input({{"c", "Headset"}, {}, {}, {}, {}});
    audio_->add_output({"o1", "Speakers"});
    audio_->add_output({"o2", "HDMI"});
    use_audio_devices(audio_);
    // The device choice is process-wide and other suites leave theirs behind.
    call(*app_, "select_audio_input_device", {{"deviceId", nullptr}});
    fill({});
  }
  void TearDown() override {
    call(*app_, "stop_voice_segment_capture");
    apply_vad_settings({});
    use_permission_ports({});
    call(*app_, "select_audio_input_device", {{"deviceId", nullptr}});
  }
  void fill(const std::vector<float>& samples) {
    auto& state = capture_state();
    std::lock_guard lock(state.buffer_mutex);
    state.buffer.clear();
    state.buffer.append(samples.data(), samples.size());
  }

  talvex::testing::TempDir dir_;
  std::shared_ptr<platform::SimulatedAudio> audio_ = std::make_shared<platform::SimulatedAudio>();
  std::unique_ptr<runtime::App> app_;
};

TEST_F(SpeechCommands, StartAndStopReportTheRunningFlag) {
  audio_->set_default_input("a");
  EXPECT_EQ(call(*app_, "start_system_audio_capture"), "ok null");
  EXPECT_EQ(call(*app_, "start_system_audio_capture"), "ok null");  // already running
  EXPECT_EQ(call(*app_, "get_audio_capture_status"), R"(ok {"is_running":true,"platform":"macos","buffer_size":0})");
  EXPECT_EQ(call(*app_, "stop_system_audio_capture"), "ok null");
  EXPECT_FALSE(capture_running());
}

TEST_F(SpeechCommands, RmsLevelTable) {
  struct Case {
    std::vector<float> samples;
    float level;
  };
  std::vector<float> square(2048), quiet(1024, 0.05f);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
  const std::vector<Case> cases = {{{}, 0.0f}, {square, 1.0f}, {quiet, 0.4f}};
  for (const auto& c : cases) {
    fill(c.samples);
    auto answer = call(*app_, "get_audio_rms_level");
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    EXPECT_NEAR(std::stof(answer.substr(3)), c.level, 1e-6);
  }
}

TEST_F(SpeechCommands, CapturedAudioAndPeeks) {
  fill({0.5f, 0.25f, std::nanf(""), 0.0f, 0.0f, 0.0f});
  EXPECT_EQ(call(*app_, "get_captured_audio"),
            R"(ok {"samples":[0.5,0.25,null,0.0,0.0,0.0],"sample_rate":48000,"channels":1,"duration_ms":0})");
  fill({1.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f});
  EXPECT_EQ(call(*app_, "peek_captured_audio", {{"offset", 0}}),
            R"(ok {"id":0,"samples":[32767,-32767],"sample_rate":16000,"next_offset":6,"speech_active":false})");
  EXPECT_EQ(call(*app_, "peek_captured_audio", {{"offset", 100}}),
            R"(ok {"id":0,"samples":[],"sample_rate":16000,"next_offset":6,"speech_active":false})");
  EXPECT_EQ(call(*app_, "clear_audio_buffer_cmd"), "ok null");
  EXPECT_EQ(call(*app_, "get_audio_capture_status"), R"(ok {"is_running":false,"platform":"macos","buffer_size":0})");
}

TEST_F(SpeechCommands, AFullBufferLastsThreeMinutes) {
  fill(std::vector<float>(kCapturedCap + 480, 0.0f));
  const auto answer = call(*app_, "get_captured_audio");
  EXPECT_NE(answer.find(R"("duration_ms":180000})"), std::string::npos);
}

TEST_F(SpeechCommands, DeviceListsAndSelection) {
  audio_->set_default_input("c");
  EXPECT_EQ(call(*app_, "list_audio_input_devices"),
            R"(ok [{"id":"Built-in","name":"Built-in","is_default":false,"device_type":"Input"},)"
            R"({"id":"Headset","name":"Headset","is_default":true,"device_type":"Input"}])");
  audio_->set_default_input(std::nullopt);
  EXPECT_EQ(call(*app_, "list_audio_input_devices"),
            R"(ok [{"id":"Built-in","name":"Built-in","is_default":true,"device_type":"Input"},)"
            R"({"id":"Headset","name":"Headset","is_default":false,"device_type":"Input"}])");
  EXPECT_EQ(call(*app_, "list_audio_output_devices"),
            R"(ok [{"id":"Speakers","name":"Speakers","is_default":true,"device_type":"Output"},)"
            R"({"id":"HDMI","name":"HDMI","is_default":false,"device_type":"Output"}])");
  EXPECT_EQ(call(*app_, "select_audio_input_device", {{"deviceId", "  Headset "}}), "ok null");
  EXPECT_EQ(call(*app_, "get_selected_audio_input_device"), R"(ok "Headset")");
  {
    auto& state = capture_state();
    std::lock_guard lock(state.choice_mutex);
    state.fallback_notice = "x";
  }
  EXPECT_EQ(call(*app_, "select_audio_input_device", {{"deviceId", "   "}}), "ok null");
  EXPECT_EQ(call(*app_, "get_selected_audio_input_device"), "ok null");
  EXPECT_EQ(input_fallback_notice(), std::nullopt);
}

TEST_F(SpeechCommands, SegmentCaptureStartsTheDetectorAndItsStopEndsEveryCapture) {
  audio_->set_default_input("a");
  EXPECT_EQ(call(*app_, "start_voice_segment_capture"), "ok null");
  // Whether the capture thread is up yet, and on which device, depends on timing.
  const std::regex racy(R"re(("capture_alive":)(true|false)|("capture_device":)(null|"[^"]*"))re");
  EXPECT_EQ(std::regex_replace(call(*app_, "poll_voice_segment"), racy, "$1$3_"),
            R"(ok {"status":{"enabled":true,"speech_active":false,"utterance_ms":0,"silence_ms":0,"pending_segments":0,)"
            R"("capture_running":true,"capture_alive":_,"capture_error":null,"capture_restarts":0,)"
            R"("capture_device":_,"input_fallback":null},"segment":null})");
  // The system capture's stop leaves the detector on; the segment stop ends both and empties the buffer.
  EXPECT_EQ(call(*app_, "stop_system_audio_capture"), "ok null");
  EXPECT_TRUE(vad_speech_snapshot().enabled);
  EXPECT_EQ(call(*app_, "start_system_audio_capture"), "ok null");
  fill({0.1f, 0.2f});
  EXPECT_EQ(call(*app_, "stop_voice_segment_capture"), "ok null");
  EXPECT_FALSE(capture_running());
  EXPECT_FALSE(vad_speech_snapshot().enabled);
  EXPECT_EQ(call(*app_, "get_audio_capture_status"), R"(ok {"is_running":false,"platform":"macos","buffer_size":0})");
  EXPECT_EQ(call(*app_, "split_voice_utterance"), "ok false");
  EXPECT_EQ(call(*app_, "peek_voice_utterance", {{"id", 7}, {"offset", 3}}),
            R"(ok {"id":)" + std::to_string(vad_speech_snapshot().utterance_id) +
                R"(,"samples":[],"sample_rate":16000,"next_offset":0,"speech_active":false})");
}

TEST_F(SpeechCommands, ConfigureVadNeedsEveryKeyAndChangesNothingWithoutOne) {
  const std::string defaults =
      R"(ok {"enabled":true,"hopSize":1024,"sensitivityRms":0.012,"peakThreshold":0.035,"silenceChunks":45,)"
      R"("minSpeechChunks":7,"preSpeechChunks":12,"noiseGateThreshold":0.003,"maxRecordingDurationSecs":180})";
  EXPECT_EQ(call(*app_, "get_vad_config"), defaults);
  nlohmann::json config = {{"enabled", false},        {"hopSize", 512},         {"sensitivityRms", 0.02},
                           {"peakThreshold", 0.5},     {"silenceChunks", 10},    {"minSpeechChunks", 2},
                           {"preSpeechChunks", 3},     {"noiseGateThreshold", 0}};
  EXPECT_EQ(call(*app_, "configure_vad", {{"config", config}}),
            "err invalid args `config` for command `configure_vad`: missing field `maxRecordingDurationSecs`");
  EXPECT_EQ(call(*app_, "get_vad_config"), defaults);
  const auto before = vad_state().tuning();
  EXPECT_EQ(before, vad_tuning_from_settings({}));
  config["maxRecordingDurationSecs"] = 60;
  EXPECT_EQ(call(*app_, "configure_vad", {{"config", config}}), "ok null");
  EXPECT_EQ(vad_state().tuning().max_utterance_ms, 60000u);
  EXPECT_NE(call(*app_, "get_vad_config"), defaults);
}

TEST_F(SpeechCommands, ConsentGatesTheCaptureStarts) {
  auto consent = std::make_shared<platform::SimulatedMicConsent>();
  PermissionPorts ports;
  ports.consent = consent;
  ports.request_limit = std::chrono::milliseconds(1);
  use_permission_ports(ports);
  audio_->set_default_input("a");
  consent->set_status(platform::MicConsent::Denied);
  EXPECT_EQ(call(*app_, "check_microphone_permission"), R"(ok "denied")");
  EXPECT_EQ(call(*app_, "start_system_audio_capture"), "err MIC_PERMISSION_DENIED");
  EXPECT_EQ(call(*app_, "start_voice_segment_capture"), "err MIC_PERMISSION_DENIED");
  EXPECT_FALSE(capture_running());
  consent->fail_status("the platform threw");
  EXPECT_EQ(call(*app_, "start_system_audio_capture"), "err MIC_PERMISSION_NOT_DETERMINED");
  consent->set_status(platform::MicConsent::Restricted);
  EXPECT_EQ(call(*app_, "start_system_audio_capture"), "err MIC_PERMISSION_RESTRICTED");
  // Granted answers at once, without reading the status again.
  consent->answer_with(true);
  EXPECT_EQ(call(*app_, "request_microphone_permission"), R"(ok "authorized")");
  // Refused, unanswered or failed: the status read afterwards.
  consent->answer_with(false);
  EXPECT_EQ(call(*app_, "request_microphone_permission"), R"(ok "restricted")");
  consent->set_status(platform::MicConsent::NotDetermined);
  consent->answer_with(std::nullopt);
  EXPECT_EQ(call(*app_, "request_microphone_permission"), R"(ok "not_determined")");
  consent->fail_request("threw");
  consent->set_status(platform::MicConsent::Authorized);
  EXPECT_EQ(call(*app_, "request_microphone_permission"), R"(ok "authorized")");
  // This system's own layer asks nothing and lets capture through.
  use_permission_ports({});
  EXPECT_EQ(call(*app_, "check_microphone_permission"), R"(ok "unsupported")");
  EXPECT_EQ(call(*app_, "request_microphone_permission"), R"(ok "unsupported")");
  EXPECT_EQ(call(*app_, "start_system_audio_capture"), "ok null");
}

TEST_F(SpeechCommands, PaneAddressesFollowTheSystemVersion) {
  struct Case {
    std::optional<std::string> version;  // none: no such program
    bool modern;
  };
  const std::vector<Case> cases = {{"13.0", true}, {"14.5.1\n", true}, {"12.7", false}, {"", false},
                                   {"x.1", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    PermissionPorts ports;
    ports.sw_vers = (dir_.path() / "missing").string();
    if (c.version) {
      const auto script = dir_.path() / "sw_vers";
      {
        std::ofstream out(script);
        out << "#!/bin/sh\n[ \"$1\" = -productVersion ] && printf '" << *c.version << "'\n";
      }
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
      ports.sw_vers = script.string();
    }
    use_permission_ports(ports);
    EXPECT_EQ(privacy_pane_address("Privacy_Microphone"),
              c.modern ? "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Microphone"
                       : "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone")
        << c.version.value_or("(missing)");
  }
}

TEST_F(SpeechCommands, SettingsPanesOpenTheSoundSettingsOrTheOpener) {
  std::vector<std::vector<std::string>> launched;
  std::vector<std::string> on_path = {"pavucontrol"};
  PermissionPorts ports;
  ports.sw_vers = (dir_.path() / "missing").string();
  ports.launch = [&](const std::string& program, const std::vector<std::string>& args) -> Status {
    if (program == "broken") return fail("No such file or directory (os error 2)");
    std::vector<std::string> line{program};
    line.insert(line.end(), args.begin(), args.end());
    launched.push_back(line);
    return {};
  };
  ports.find_program = [&](const std::string& name) -> std::optional<std::string> {
    if (std::find(on_path.begin(), on_path.end(), name) == on_path.end()) return std::nullopt;
    return "/usr/bin/" + name;
  };
  use_permission_ports(ports);
  EXPECT_EQ(call(*app_, "open_microphone_settings"), "ok null");
  EXPECT_EQ(call(*app_, "open_activity_permission_settings", {{"capability", "microphone"}}), "ok null");
  EXPECT_EQ(call(*app_, "open_activity_permission_settings", {{"capability", "input_monitoring"}}), "ok null");
  EXPECT_EQ(call(*app_, "open_activity_permission_settings", {{"capability", "camera"}}),
            "err unknown privacy capability: camera");
  const std::vector<std::vector<std::string>> want = {
      {"/usr/bin/pavucontrol"},
      {"/usr/bin/pavucontrol"},
      {"xdg-open", "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"}};
  EXPECT_EQ(launched, want);
  on_path = {"gnome-control-center", "pavucontrol"};
  EXPECT_EQ(call(*app_, "open_microphone_settings"), "ok null");
  EXPECT_EQ(launched.back(), (std::vector<std::string>{"/usr/bin/gnome-control-center", "sound"}));
  on_path.clear();
  EXPECT_EQ(call(*app_, "open_microphone_settings"),
            "err Failed to open System Settings: no sound settings program found (gnome-control-center, pavucontrol)");
  ports.opener = "broken";
  use_permission_ports(ports);
  EXPECT_EQ(call(*app_, "open_activity_permission_settings", {{"capability", "accessibility"}}),
            "err Failed to open System Settings: No such file or directory (os error 2)");
}

TEST(SpeechRegistration, EverySpeechRowHasAHandler) {
  commands::Registry registry;
  ASSERT_TRUE(register_speech_commands(registry).ok());
  for (auto name : registry.unregistered()) {
    EXPECT_NE(commands::find_row(name)->owner, commands::Owner::Speech) << name;
  }
}

}  // namespace
}  // namespace talvex::speech
