#include "voice/hygiene.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "platform/audio_devices.h"
#include "platform/child_process.h"
#include "shell/global_shortcut.h"
#include "runtime/app.h"
#include "shell/bar_shortcut.h"
#include "speech/speech.h"

namespace talvex::voice {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHygieneTarget = "talvex_lib::voice_hygiene";
constexpr std::uint64_t kCacheMs = 3000;  // whole seconds at most 2

constexpr std::array<std::string_view, 19> kConferencing = {
    "us.zoom",          "com.microsoft.teams",  "com.tinyspeck.slackmacgap", "com.apple.facetime",
    "com.hnc.discord",  "com.google.chrome",    "com.brave.browser",         "com.microsoft.edgemac",
    "company.thebrowser", "org.mozilla.firefox", "com.apple.safari",         "com.cisco.webex",
    "com.webex",        "cisco-systems.spark",  "com.skype",                 "net.whatsapp",
    "ru.keepcoder.telegram", "org.whispersystems.signal-desktop", "com.loom"};

constexpr std::uint32_t fourcc(const char (&c)[5]) {
  return static_cast<std::uint32_t>(c[0]) << 24 | static_cast<std::uint32_t>(c[1]) << 16 |
         static_cast<std::uint32_t>(c[2]) << 8 | static_cast<std::uint32_t>(c[3]);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::uint64_t last_stop_speech_press_ms() { return shell::last_stop_speech_ms.load(std::memory_order_acquire); }

HygieneState& hygiene_state() {
  static auto* state = new HygieneState();
  return *state;
}

std::optional<std::vector<AudioProcess>> recording_processes(platform::AudioDevices& devices) {
  const auto streams = devices.recording_streams();
  if (!streams) return std::nullopt;
  std::vector<AudioProcess> out;
  for (const platform::RecordingStream& s : *streams) {
    AudioProcess p;
    p.capturing = !s.corked;
    p.pid = s.pid;
    p.bundle_id = s.application_id ? s.application_id : s.binary;
    out.push_back(std::move(p));
  }
  return out;
}

HygieneDeps default_hygiene_deps() {
  HygieneDeps deps;
  deps.process_list = [] {
    // procps refuses "-Ax"; "-A" lists every process all the same.
    auto run = platform::run_and_collect(platform::Command("ps", {"-A", "-o", "comm="}), "", 5s);
    return run.ok() ? run->stdout_bytes : std::string();
  };
  deps.audio_processes = [] { return recording_processes(*platform::system_audio_devices()); };
  deps.read_u32 = speech::audio_object_read_u32;
  deps.output_volume = speech::audio_device_output_volume;
  deps.input_fallback = speech::current_capture_device_name;
  deps.own_pid = static_cast<std::int32_t>(::getpid());
  return deps;
}

std::vector<std::string> process_names(const std::string& listing) {
  const std::string text = unicode::to_utf8_lossy(listing);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = unicode::trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (const auto slash = line.rfind('/'); slash != std::string_view::npos) line = line.substr(slash + 1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

Detection detect_mic_and_screen_share(HygieneState& state, const HygieneDeps& deps) {
  const std::uint64_t now = deps.elapsed_ms();
  {
    std::lock_guard lock(state.cache_mutex);
    if (state.cache && now - state.cache->taken_ms < kCacheMs) return state.cache->detection;
  }
  Detection d;
  const auto names = process_names(deps.process_list ? deps.process_list() : std::string());
  d.screen_sharing = std::any_of(names.begin(), names.end(),
                                 [](const std::string& n) { return n == "screensharingd" || n == "CptHost"; });
  const auto processes = deps.audio_processes ? deps.audio_processes() : std::nullopt;
  d.mic_supported = processes.has_value();
  for (const AudioProcess& p : processes.value_or(std::vector<AudioProcess>{})) {
    if (!p.capturing) continue;
    if (p.pid && *p.pid == deps.own_pid) continue;
    if (!p.bundle_id) continue;
    const std::string lowered = ascii_lower(*p.bundle_id);
    if (lowered.starts_with("com.apple.webkit")) continue;
    if (std::any_of(kConferencing.begin(), kConferencing.end(),
                    [&](std::string_view prefix) { return lowered.starts_with(prefix); })) {
      d.mic_apps.push_back(*p.bundle_id);
    }
  }
  d.mic_in_call = !d.mic_apps.empty();
  std::lock_guard lock(state.cache_mutex);
  state.cache = HygieneState::Cached{now, d};
  return d;
}

std::string voice_hygiene_state_json(HygieneState& state, const HygieneDeps& deps) {
  const bool automatic = state.quiet_auto.load(std::memory_order_acquire);
  const Detection detection = automatic ? detect_mic_and_screen_share(state, deps) : Detection{};

  std::optional<bool> mute;
  std::optional<float> volume;
  const auto device = deps.read_u32 ? deps.read_u32(1, fourcc("dOut"), fourcc("glob"), 0) : std::pair{false, 0u};
  if (device.first && device.second != 0) {
    if (const auto m = deps.read_u32(device.second, fourcc("mute"), fourcc("outp"), 0); m.first) {
      mute = m.second != 0;
    } else {
      const auto a = deps.read_u32(device.second, fourcc("mute"), fourcc("outp"), 1);
      const auto b = deps.read_u32(device.second, fourcc("mute"), fourcc("outp"), 2);
      if (a.first || b.first) mute = (!a.first || a.second != 0) && (!b.first || b.second != 0);
    }
    if (const auto v = deps.output_volume(device.second, 0); v.first) {
      volume = v.second;
    } else {
      const auto a = deps.output_volume(device.second, 1);
      const auto b = deps.output_volume(device.second, 2);
      const int n = a.first + b.first;
      if (n > 0) volume = ((a.first ? a.second : 0.0f) + (b.first ? b.second : 0.0f)) / static_cast<float>(n);
    }
  }
  const bool supported = mute.has_value() || volume.has_value();
  const bool muted = mute.value_or(false);
  const bool silent = muted || (volume && *volume <= 0.01f);

  const bool manual = state.quiet_manual.load(std::memory_order_acquire);
  std::vector<std::string> reasons;
  if (manual) reasons.push_back("manual");
  if (automatic && detection.mic_in_call) reasons.push_back("call");
  if (automatic && detection.screen_sharing) reasons.push_back("screen-share");
  const bool active = !reasons.empty();
  const auto fallback = deps.input_fallback ? deps.input_fallback() : std::nullopt;

  json::Writer w;
  w.begin_object().key("output").begin_object();
  w.key("supported").boolean(supported).key("muted").boolean(muted).key("volume");
  if (volume && std::isfinite(*volume)) {
    w.f32(*volume);
  } else {
    w.null();
  }
  w.key("silent").boolean(silent).end_object();
  w.key("quiet").begin_object().key("manual").boolean(manual).key("auto").boolean(automatic).key("active").boolean(active);
  w.key("reasons").begin_array();
  for (const auto& r : reasons) w.string(r);
  w.end_array().end_object();
  w.key("detection").begin_object().key("micInCall").boolean(detection.mic_in_call);
  w.key("screenSharing").boolean(detection.screen_sharing).key("micApps").begin_array();
  for (const auto& app : detection.mic_apps) w.string(app);
  w.end_array().key("micSupported").boolean(detection.mic_supported).end_object();
  w.key("holdSpeech").boolean(active || silent).key("inputFallback");
  if (fallback) {
    w.string(*fallback);
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

void set_speech_escape_armed(HygieneState& state, const EscapeKey& key, bool armed) {
  state.escape_armed.store(armed, std::memory_order_release);
  if (armed) {
    if (state.escape_registered.exchange(true)) return;
    const Status registered = key.register_escape ? key.register_escape() : Status(fail("no shortcut service"));
    if (!registered.ok()) {
      state.escape_registered.store(false);
      log::warn(kHygieneTarget, "Could not arm Escape to stop speech: {}", registered.error());
    }
    return;
  }
  const std::uint64_t now = key.elapsed_ms();
  const std::uint64_t last = key.last_stop_ms ? key.last_stop_ms() : 0;
  const std::uint64_t since = now > last ? now - last : 0;
  const std::uint64_t wait = since >= shell::kCancelJobWindowMs ? 0 : shell::kCancelJobWindowMs - since;
  auto disarm = [&state, unregister = key.unregister_escape] {
    if (state.escape_armed.load(std::memory_order_acquire)) return;
    if (state.escape_registered.exchange(false) && unregister) unregister();
  };
  if (key.after) {
    key.after(std::chrono::milliseconds(wait), disarm);
  } else {
    disarm();
  }
}

EscapeKey app_escape_key(runtime::App& app) {
  EscapeKey key;
  const platform::Shortcut escape{0, platform::Key::Escape};
  key.register_escape = [&app, escape]() -> Status {
    auto service = shell::global_shortcut(app);
    if (!service) return fail("the global-shortcut service is not there");
    return service->register_shortcut(escape);
  };
  key.unregister_escape = [&app, escape] {
    if (auto service = shell::global_shortcut(app)) (void)service->unregister_shortcut(escape);
  };
  key.after = [&app](std::chrono::milliseconds delay, std::function<void()> work) {
    app.tasks().after(delay, std::move(work));
  };
  return key;
}

}  // namespace talvex::voice
