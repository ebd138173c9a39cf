#pragma once
// The bar's handler for every chord of the global-shortcut service. Presses
// only; releases and chords it does not know do nothing. Most chords forward
// an event to every web view; stopping speech comes in through a hook, since
// speech is not the shell's.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/result.h"
#include "runtime/app.h"
#include "shell/global_shortcut.h"

namespace talvex::shell {

// A second stop-speech press within this many milliseconds cancels the job.
inline constexpr std::uint64_t kCancelJobWindowMs = 1500;

// The elapsed-clock time of the latest stop-speech press, 0 before the
// first. The speech-escape code reads it to time its disarm.
inline std::atomic<std::uint64_t> last_stop_speech_ms{0};

struct BarShortcutHooks {
  // Defaults to the shell's toggle (which toggles the island when active).
  std::function<Status(runtime::App&)> toggle_main_bar;
  std::function<void()> stop_voice_output;
  // Defaults to `elapsed_since_start`.
  std::function<std::uint64_t()> elapsed_ms;
};

class BarShortcutHandler {
 public:
  explicit BarShortcutHandler(BarShortcutHooks hooks = {});

  void handle_global_shortcut(runtime::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state);

 private:
  void stop_speech(runtime::App& app);

  BarShortcutHooks hooks_;
  std::mutex stop_mutex_;
  std::optional<std::uint64_t> first_stop_press_;
};

// The handler to build the global-shortcut service with.
shell::ShortcutHandler make_bar_shortcut_handler(BarShortcutHooks hooks = {});

// Chords of the bar (Command is Super, Option is Alt).
platform::Shortcut command_shift(platform::Key key);
platform::Shortcut command_option(platform::Key key);

}  // namespace talvex::shell
