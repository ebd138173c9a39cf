#include "shell/bar_shortcut.h"

#include <nlohmann/json.hpp>

#include "common/log.h"

namespace talvex::shell {
namespace {

constexpr const char* kTarget = "talvex_lib::bar_shortcut";
constexpr std::uint8_t kCommandShift = platform::modifier::kSuper | platform::modifier::kShift;
constexpr std::uint8_t kCommandOption = platform::modifier::kSuper | platform::modifier::kAlt;
constexpr const char* kBar = "main";

void emit_to_bar(runtime::App& app, const char* event, const nlohmann::json& payload) {
  if (auto s = app.events().emit_to(kBar, event, payload); !s.ok()) log::warn(kTarget, "emit {} failed: {}", event, s.error());
}

}  // namespace

platform::Shortcut command_shift(platform::Key key) { return {kCommandShift, key}; }
platform::Shortcut command_option(platform::Key key) { return {kCommandOption, key}; }

BarShortcutHandler::BarShortcutHandler(BarShortcutHooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.now) hooks_.now = [] { return std::chrono::steady_clock::now(); };
}

void BarShortcutHandler::handle_global_shortcut(runtime::App& app, const platform::Shortcut& shortcut,
                                                platform::ShortcutState state) {
  using platform::Key;
  if (state != platform::ShortcutState::Pressed) return;
  if (shortcut.modifiers == kCommandShift) {
    switch (shortcut.key) {
      case Key::KeyY:
        if (!hooks_.toggle_main_bar) {
          log::warn(kTarget, "Global shortcut (toggle bar) failed: {}", "the bar cannot be toggled yet");
        } else if (auto s = hooks_.toggle_main_bar(app); !s.ok()) {
          log::warn(kTarget, "Global shortcut (toggle bar) failed: {}", s.error());
        }
        return;
      case Key::KeyH:
        // Hidden even when pinned; a missing window is not an error here.
        (void)app.set_visible(kBar, false);
        return;
      case Key::KeyM: return emit_to_bar(app, "bar:toggle-mic", nullptr);
      case Key::KeyV: return emit_to_bar(app, "bar:toggle-audio", nullptr);
      case Key::KeyE: return emit_to_bar(app, "bar:toggle-eye", nullptr);
      default: return;
    }
  }
  if (shortcut.modifiers == kCommandOption) {
    if (shortcut.key == Key::Period) return stop_speech(app);
    if (const auto digit = platform::main_row_digit(shortcut.key)) {
      emit_to_bar(app, "bar:switch-slot", nlohmann::json{{"slot", *digit}});
    }
    return;
  }
  if (shortcut.modifiers == 0 && shortcut.key == Key::Escape && hooks_.speech_escape_armed &&
      hooks_.speech_escape_armed()) {
    stop_speech(app);
  }
}

void BarShortcutHandler::stop_speech(runtime::App& app) {
  bool second = false;
  {
    std::lock_guard lock(stop_mutex_);
    const auto now = hooks_.now();
    if (first_stop_press_ && now - *first_stop_press_ <= kCancelJobWindow) {
      // A third quick press starts over as a first press.
      first_stop_press_.reset();
      second = true;
    } else {
      first_stop_press_ = now;
    }
  }
  if (hooks_.stop_voice_output) hooks_.stop_voice_output();
  const char* event = second ? "voice:cancel-job" : "voice:stop-speech";
  if (auto s = app.events().emit_to(kBar, event, nlohmann::json(nullptr)); !s.ok()) {
    log::warn(kTarget, "stop-speech event not delivered: {}", s.error());
  }
}

platform::ShortcutHandler make_bar_shortcut_handler(BarShortcutHooks hooks) {
  auto handler = std::make_shared<BarShortcutHandler>(std::move(hooks));
  return [handler](runtime::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state) {
    handler->handle_global_shortcut(app, shortcut, state);
  };
}

}  // namespace talvex::shell
