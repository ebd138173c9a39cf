#include <algorithm>
#include <cmath>
#include <string>

#include "commands/later.h"
#include "commands/registry.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "runtime/app.h"
#include "speech/capture.h"
#include "speech/permissions.h"
#include "speech/speech.h"
#include "speech/stt.h"
#include "speech/vad.h"
#include "speech/voice_out.h"

namespace talvex::speech {

namespace {

constexpr const char* kCommandsTarget = "talvex_lib::features::platform_feature::speaker::commands";

void write_samples(json::Writer& w, const std::vector<float>& samples) {
  w.begin_array();
  for (float x : samples) {
    if (std::isfinite(x)) {
      w.f32(x);
    } else {
      w.null();
    }
  }
  w.end_array();
}

Status start_capture() {
  if (auto code = mic_permission_code()) return fail(*code);
  auto& state = capture_state();
  if (state.running.load()) {
    log::info(kCommandsTarget, "Audio capture already running");
    return {};
  }
  if (auto s = start_mic_capture_thread(); !s.ok()) return s;
  log::info(kCommandsTarget, "System audio capture started");
  return {};
}

commands::Reply device_list(const std::vector<platform::AudioDevice>& devices, const std::optional<std::string>& default_name,
                            const char* type) {
  json::Writer w;
  w.begin_array();
  bool first = true;
  for (const auto& d : devices) {
    if (!d.name) continue;
    const bool is_default = default_name ? *d.name == *default_name : first;
    first = false;
    w.begin_object().key("id").string(*d.name).key("name").string(*d.name);
    w.key("is_default").boolean(is_default).key("device_type").string(type).end_object();
  }
  w.end_array();
  return commands::Reply::raw(w.take());
}

// 16 kHz i16 copy of the ring from `offset`, with the ring's length as the next offset.
std::string peek_captured_json(std::uint64_t offset) {
  auto& state = capture_state();
  std::vector<float> mono;
  std::size_t length = 0;
  {
    std::lock_guard lock(state.buffer_mutex);
    length = state.buffer.size();
    mono = state.buffer.copy(static_cast<std::size_t>(std::min<std::uint64_t>(offset, length)));
  }
  json::Writer w;
  w.begin_object().key("id").u64(0).key("samples").begin_array();
  const double h = static_cast<double>(kPipelineRate) / 16000.0;
  const auto outputs = static_cast<std::size_t>(std::floor(static_cast<double>(mono.size()) / h));
  for (std::size_t i = 0; i < outputs; ++i) {
    const double pos = h * static_cast<double>(i);
    const auto k = static_cast<std::size_t>(std::floor(pos));
    const float a = mono[k];
    const float b = k + 1 < mono.size() ? mono[k + 1] : a;
    double v = a + (b - a) * (pos - std::floor(pos));
    v = std::clamp(v, -1.0, 1.0) * 32767.0;
    w.i64(static_cast<std::int64_t>(std::clamp(std::round(v), -32768.0, 32767.0)));
  }
  w.end_array().key("sample_rate").u64(16000).key("next_offset").u64(length);
  w.key("speech_active").boolean(state.running.load()).end_object();
  return w.take();
}

void write_i16_samples(json::Writer& w, const std::vector<std::int16_t>& samples) {
  w.begin_array();
  for (auto x : samples) w.i64(x);
  w.end_array();
}

std::string utterance_json(const UtterancePeek& peek) {
  json::Writer w;
  w.begin_object().key("id").u64(peek.id).key("samples");
  write_i16_samples(w, peek.samples);
  w.key("sample_rate").u64(peek.sample_rate).key("next_offset").u64(peek.next_offset);
  w.key("speech_active").boolean(peek.speech_active).end_object();
  return w.take();
}

std::string poll_json() {
  auto& state = capture_state();
  const auto vad = vad_state().status();
  const bool running = state.running.load();
  const bool alive = running && capture_is_alive(state.status, monotonic_now_ms());
  std::optional<std::string> error, device;
  {
    std::lock_guard lock(state.status.mutex);
    error = state.status.capture_error;
    device = state.status.capture_device;
  }
  const auto fallback = input_fallback_notice();
  auto segment = vad_state().take_next_segment();
  auto opt_text = [](json::Writer& w, const std::optional<std::string>& t) {
    if (t) {
      w.string(*t);
    } else {
      w.null();
    }
  };
  json::Writer w;
  w.begin_object().key("status").begin_object();
  w.key("enabled").boolean(vad.enabled).key("speech_active").boolean(vad.speech_active);
  w.key("utterance_ms").u64(vad.utterance_ms).key("silence_ms").u64(vad.silence_ms);
  w.key("pending_segments").u64(vad.pending_segments).key("capture_running").boolean(running);
  w.key("capture_alive").boolean(alive).key("capture_error");
  opt_text(w, error);
  w.key("capture_restarts").u64(state.status.restarts.load()).key("capture_device");
  opt_text(w, device);
  w.key("input_fallback");
  opt_text(w, fallback);
  w.end_object().key("segment");
  if (!segment) {
    w.null();
  } else {
    std::vector<float> samples;
    samples.reserve(segment->samples.size());
    for (auto x : segment->samples) samples.push_back(static_cast<float>(x) / 32767.0f);
    w.begin_object().key("samples");
    write_samples(w, samples);
    w.key("sample_rate").u64(segment->sample_rate).key("channels").u64(1);
    w.key("duration_ms").u64(segment->duration_ms).end_object();
  }
  w.end_object();
  return w.take();
}

commands::Reply state_reply(platform::MicConsent state) {
  return commands::Reply::text(mic_permission_name(state));
}

}  // namespace

bool capture_running() { return capture_state().running.load(); }

void configure_capture(runtime::Services* services, std::shared_ptr<platform::AudioDevices> devices) {
  use_services(services);
  if (devices) use_audio_devices(std::move(devices));
}

std::optional<std::string> current_capture_device_name() {
  auto& s = capture_state().status;
  std::lock_guard lock(s.mutex);
  return s.capture_device;
}

std::optional<std::string> input_fallback_notice() {
  auto& s = capture_state();
  std::lock_guard lock(s.choice_mutex);
  return s.fallback_notice;
}

namespace {
constexpr std::uint32_t four_cc(const char (&c)[5]) {
  return static_cast<std::uint32_t>(c[0]) << 24 | static_cast<std::uint32_t>(c[1]) << 16 |
         static_cast<std::uint32_t>(c[2]) << 8 | static_cast<std::uint32_t>(c[3]);
}
constexpr std::uint32_t kSystemObject = 1;

// Device ids are output indexes plus 1, so 0 stays "no device".
std::optional<platform::OutputLevels> levels_of(std::uint32_t device) {
  if (device == 0) return std::nullopt;
  return audio_devices()->output_levels(device - 1);
}

// Element 0 is the whole device (the mean of its channels), n the n-th channel.
std::optional<float> volume_of(const platform::OutputLevels& levels, std::uint32_t element) {
  if (levels.volumes.empty()) return std::nullopt;
  if (element == 0) {
    float sum = 0;
    for (float v : levels.volumes) sum += v;
    return sum / static_cast<float>(levels.volumes.size());
  }
  if (element > levels.volumes.size()) return std::nullopt;
  return levels.volumes[element - 1];
}
}  // namespace

std::pair<bool, std::uint32_t> audio_object_read_u32(std::uint32_t object, std::uint32_t selector, std::uint32_t,
                                                     std::uint32_t) {
  if (selector == four_cc("dOut") && object == kSystemObject) {
    auto index = audio_devices()->default_output_index();
    if (!index || *index == UINT32_MAX) return {false, 0};
    return {true, *index + 1};
  }
  if (selector == four_cc("mute")) {
    auto levels = levels_of(object);
    if (!levels) return {false, 0};
    return {true, levels->mute ? 1u : 0u};
  }
  return {false, 0};
}

std::pair<bool, float> audio_device_output_volume(std::uint32_t device, std::uint32_t element) {
  auto levels = levels_of(device);
  if (!levels) return {false, 0.0f};
  auto v = volume_of(*levels, element);
  if (!v) return {false, 0.0f};
  return {true, *v};
}

Status register_speech_commands(commands::Registry& registry) {
  namespace arg = commands::arg;
  TALVEX_TRY(registry.sync("start_system_audio_capture", [] {
    log::info(kCommandsTarget, "Starting system audio capture...");
    return start_capture();
  }));
  TALVEX_TRY(registry.sync("stop_system_audio_capture", [] {
    log::info(kCommandsTarget, "Stopping system audio capture...");
    if (capture_state().running.load()) {
      stop_audio_capture();
      log::info(kCommandsTarget, "System audio capture stopped");
    } else {
      log::info(kCommandsTarget, "Audio capture not running");
    }
  }));
  TALVEX_TRY(registry.sync("get_audio_capture_status", [] {
    auto& state = capture_state();
    std::size_t size = 0;
    {
      std::lock_guard lock(state.buffer_mutex);
      size = state.buffer.size();
    }
    json::Writer w;
    w.begin_object().key("is_running").boolean(state.running.load()).key("platform").string("macos");
    w.key("buffer_size").u64(size).end_object();
    return commands::Reply::raw(w.take());
  }));
  TALVEX_TRY(registry.sync("get_captured_audio", [] {
    auto& state = capture_state();
    std::vector<float> samples;
    {
      std::lock_guard lock(state.buffer_mutex);
      samples = state.buffer.copy();
    }
    const std::uint64_t rate = kPipelineRate;
    json::Writer w;
    w.begin_object().key("samples");
    write_samples(w, samples);
    w.key("sample_rate").u64(rate).key("channels").u64(1);
    w.key("duration_ms").u64(static_cast<std::uint64_t>(samples.size()) * 1000 / rate).end_object();
    return commands::Reply::raw(w.take());
  }));
  TALVEX_TRY(registry.sync("clear_audio_buffer_cmd", [] {
    auto& state = capture_state();
    {
      std::lock_guard lock(state.buffer_mutex);
      state.buffer.clear();
    }
    log::info(kCommandsTarget, "Audio buffer cleared");
  }));
  TALVEX_TRY(registry.sync("get_audio_rms_level", [] {
    auto& state = capture_state();
    double sum = 0;
    std::size_t n = 0;
    {
      std::lock_guard lock(state.buffer_mutex);
      n = std::min<std::size_t>(state.buffer.size(), 1024);
      for (std::size_t i = state.buffer.size() - n; i < state.buffer.size(); ++i) {
        const double x = state.buffer.at(i);
        sum += x * x;
      }
    }
    const double level = n == 0 ? 0.0 : std::clamp(std::sqrt(sum / static_cast<double>(n)) * 8.0, 0.0, 1.0);
    json::Writer w;
    w.f32(static_cast<float>(level));
    return commands::Reply::raw(w.take());
  }));
  TALVEX_TRY(registry.sync("start_voice_segment_capture", []() -> Status {
    log::info(kCommandsTarget, "Starting native voice segment capture");
    if (auto code = mic_permission_code()) return fail(*code);
    if (!capture_state().running.load()) TALVEX_TRY(start_mic_capture_thread());
    vad_state().restart(true);
    log::info(kCommandsTarget, "Native VAD enabled");
    return Status();
  }));
  TALVEX_TRY(registry.sync("stop_voice_segment_capture", [] {
    log::info(kCommandsTarget, "Stopping native voice segment capture");
    vad_state().restart(false);
    log::info(kCommandsTarget, "Native VAD disabled");
    if (capture_state().running.load()) stop_audio_capture();
    auto& state = capture_state();
    std::lock_guard lock(state.buffer_mutex);
    state.buffer.clear();
  }));
  TALVEX_TRY(registry.sync("poll_voice_segment", [] { return commands::Reply::raw(poll_json()); }));
  TALVEX_TRY(registry.sync(
      "peek_voice_utterance",
      [](std::uint64_t id, std::uint64_t offset) { return commands::Reply::raw(utterance_json(vad_state().peek(id, offset))); },
      arg::u64("id"), arg::u64("offset")));
  TALVEX_TRY(registry.sync("split_voice_utterance", [] { return vad_state().split(); }));
  TALVEX_TRY(registry.sync(
      "configure_vad",
      [](VadSettings settings) {
        log::info(kCommandsTarget, "Configuring VAD from toolbar: {}", describe_vad_settings(settings));
        apply_vad_settings(settings);
      },
      arg::record<VadSettings>("config", "VadSettingsPayload", read_vad_settings)));
  TALVEX_TRY(registry.sync("get_vad_config", [] { return commands::Reply::raw(write_vad_settings(stored_vad_settings())); }));
  TALVEX_TRY(registry.sync("check_microphone_permission", [] { return state_reply(read_microphone_permission()); }));
  TALVEX_TRY(commands::register_blocking(registry, "request_microphone_permission", [] {
    try {
      return state_reply(request_microphone_access());
    } catch (const std::exception&) {
      return state_reply(read_microphone_permission());
    }
  }));
  TALVEX_TRY(registry.sync("open_microphone_settings", [] { return open_microphone_settings(); }));
  TALVEX_TRY(registry.sync(
      "open_activity_permission_settings",
      [](std::string capability) { return open_activity_permission_settings(capability); }, arg::text("capability")));
  TALVEX_TRY(registry.sync(
      "voice_out_speak", [](runtime::App& app, SpeakJob job) { return voice_out().speak(&app, std::move(job)); },
      arg::app(), arg::record<SpeakJob>("job", "SpeakJob", read_speak_job)));
  TALVEX_TRY(registry.sync("voice_out_stop", [] { voice_out().stop(); }));
  TALVEX_TRY(registry.sync("voice_out_drop_pending", [] { voice_out().drop_pending(); }));
  TALVEX_TRY(registry.sync("voice_out_pause", [] { return voice_out().pause(); }));
  TALVEX_TRY(registry.sync("voice_out_resume", [] { return voice_out().resume(); }));
  TALVEX_TRY(registry.sync("voice_out_set_volume", [](float level) { voice_out().set_volume(level); }, arg::f32("level")));
  TALVEX_TRY(registry.sync(
      "voice_out_configure_barge_in",
      [](bool enabled, std::uint64_t min_speech_ms) { voice_out().configure_barge_in(enabled, min_speech_ms); },
      arg::boolean("enabled"), arg::u64("minSpeechMs")));
  TALVEX_TRY(registry.sync("voice_out_status", [] { return commands::Reply::raw(voice_out().status_json()); }));
  TALVEX_TRY(registry.sync(
      "peek_captured_audio", [](std::uint64_t offset) { return commands::Reply::raw(peek_captured_json(offset)); },
      arg::u64("offset")));
  TALVEX_TRY(commands::register_blocking(registry, "list_audio_input_devices", []() -> Result<commands::Reply> {
    log::info(kCommandsTarget, "Listing audio input devices...");
    auto devices = audio_devices();
    try {
      auto d = devices->default_input();
      return device_list(devices->inputs(), d ? d->name : std::nullopt, "Input");
    } catch (const std::exception& e) {
      return fail(std::string("input device enumeration task failed: ") + e.what());
    }
  }));
  TALVEX_TRY(commands::register_blocking(registry, "list_audio_output_devices", []() -> Result<commands::Reply> {
    log::info(kCommandsTarget, "Listing audio output devices...");
    auto devices = audio_devices();
    try {
      return device_list(devices->outputs(), std::nullopt, "Output");
    } catch (const std::exception& e) {
      return fail(std::string("output device enumeration task failed: ") + e.what());
    }
  }));
  TALVEX_TRY(registry.sync(
      "select_audio_input_device",
      [](std::optional<std::string> id) {
        log::info(kCommandsTarget, "Selecting audio input device: {}", id ? "Some(\"" + *id + "\")" : std::string("None"));
        std::optional<std::string> choice;
        if (id && !std::string(unicode::trim(*id)).empty()) choice = std::string(unicode::trim(*id));
        auto& state = capture_state();
        std::lock_guard lock(state.choice_mutex);
        if (!choice) state.fallback_notice.reset();
        state.selected_input = std::move(choice);
      },
      arg::opt_text("deviceId")));
  TALVEX_TRY(registry.sync("get_selected_audio_input_device", []() -> commands::Reply {
    auto& state = capture_state();
    std::lock_guard lock(state.choice_mutex);
    if (!state.selected_input) return commands::Reply();
    return commands::Reply::text(*state.selected_input);
  }));
  return register_stt_commands(registry);
}

}  // namespace talvex::speech
