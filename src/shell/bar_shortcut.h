#pragma once
// The bar's handler for every chord of the global-shortcut service. Presses
// only; releases and chords it does not know do nothing. Most chords forward
// an event to the bar window; what the shell and speech own (toggling the
// bar, stopping speech, the Escape arming) comes in through hooks, so this
// handler works before those land.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/result.h"
#include "runtime/app.h"
#include "platform/global_shortcut.h"

namespace talvex::shell {

// A second stop-speech press within this time cancels the job instead.
inline constexpr std::chrono::milliseconds kCancelJobWindow{1500};

struct BarShortcutHooks {
  std::function<Status(runtime::App&)> toggle_main_bar;
  std::function<void()> stop_voice_output;
  // True while Escape is armed to stop speech.
  std::function<bool()> speech_escape_armed;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class BarShortcutHandler {
 public:
  explicit BarShortcutHandler(BarShortcutHooks hooks = {});

  void handle_global_shortcut(runtime::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state);

 private:
  void stop_speech(runtime::App& app);

  BarShortcutHooks hooks_;
  std::mutex stop_mutex_;
  std::optional<std::chrono::steady_clock::time_point> first_stop_press_;
};

// The handler to build the global-shortcut service with.
platform::ShortcutHandler make_bar_shortcut_handler(BarShortcutHooks hooks = {});

// Chords of the bar (Command is Super, Option is Alt).
platform::Shortcut command_shift(platform::Key key);
platform::Shortcut command_option(platform::Key key);

}  // namespace talvex::shell
