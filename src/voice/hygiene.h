#pragma once
// Voice hygiene: quiet mode with call and screen-share detection, the state
// snapshot the web UI reads, and arming Escape to stop speech.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clocks.h"
#include "common/result.h"

namespace talvex::platform {
class AudioDevices;
}
namespace talvex::runtime {
class App;
}

namespace talvex::voice {

using talvex::elapsed_since_start;
// The shell's time of the latest stop-speech press (0 before the first).
std::uint64_t last_stop_speech_press_ms();

// A process that records sound.
struct AudioProcess {
  bool capturing = false;
  std::optional<std::int32_t> pid;
  std::optional<std::string> bundle_id;
};

struct Detection {
  std::vector<std::string> mic_apps;
  bool mic_in_call = false;
  bool screen_sharing = false;
  bool mic_supported = false;
};

struct HygieneDeps {
  // The names `ps -A -o comm=` prints, one a line; empty when it cannot run.
  std::function<std::string()> process_list;
  // Nullopt when the list of recording processes cannot be read.
  std::function<std::optional<std::vector<AudioProcess>>()> audio_processes;
  std::function<std::pair<bool, std::uint32_t>(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)> read_u32;
  std::function<std::pair<bool, float>(std::uint32_t, std::uint32_t)> output_volume;
  std::function<std::optional<std::string>()> input_fallback;
  std::function<std::uint64_t()> elapsed_ms = elapsed_since_start;
  std::int32_t own_pid = 0;
};
// The sound server's recording streams as processes: capturing unless
// corked, named by application id, else by binary.
std::optional<std::vector<AudioProcess>> recording_processes(platform::AudioDevices& devices);
HygieneDeps default_hygiene_deps();

struct HygieneState {
  std::atomic<bool> quiet_manual{false};
  std::atomic<bool> quiet_auto{true};
  std::atomic<bool> escape_armed{false};
  std::atomic<bool> escape_registered{false};
  struct Cached {
    std::uint64_t taken_ms = 0;
    Detection detection;
  };
  std::mutex cache_mutex;
  std::optional<Cached> cache;  // under cache_mutex
};
HygieneState& hygiene_state();

// The process names of a `ps` listing: trimmed, after the last "/".
std::vector<std::string> process_names(const std::string& listing);
Detection detect_mic_and_screen_share(HygieneState& state, const HygieneDeps& deps);
// The snapshot's compact JSON.
std::string voice_hygiene_state_json(HygieneState& state, const HygieneDeps& deps);

// What arming Escape works through.
struct EscapeKey {
  std::function<Status()> register_escape;
  std::function<void()> unregister_escape;
  // Runs the work after the delay.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  std::function<std::uint64_t()> elapsed_ms = elapsed_since_start;
  std::function<std::uint64_t()> last_stop_ms = last_stop_speech_press_ms;
};
void set_speech_escape_armed(HygieneState& state, const EscapeKey& key, bool armed);
// Escape through the application's global-shortcut service, whose one
// handler (the bar's) acts on its presses.
EscapeKey app_escape_key(runtime::App& app);

}  // namespace talvex::voice
