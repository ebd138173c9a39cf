#include "shell/bar_shortcut.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clocks.h"
#include "common/log.h"
#include "runtime/window_control.h"
#include "shell/bar_show.h"

namespace talvex::shell {
namespace {

constexpr const char* kBarShortcutTarget = "talvex_lib::bar_shortcut";
constexpr std::uint8_t kCommandShift = platform::modifier::kSuper | platform::modifier::kShift;
constexpr std::uint8_t kCommandOption = platform::modifier::kSuper | platform::modifier::kAlt;

void emit_to_all(runtime::App& app, const char* event, const nlohmann::json& payload) {
  if (auto s = app.events().emit(event, payload); !s.ok()) log::warn(kBarShortcutTarget, "emit {} failed: {}", event, s.error());
}

void switch_slot(runtime::App& app, int slot) {
  if (auto s = app.events().emit("bar:switch-slot", nlohmann::json{{"slot", slot}}); !s.ok()) {
    log::warn(kBarShortcutTarget, "emit bar:switch-slot failed: {}", s.error());
    return;
  }
  if (log::enabled(log::Level::Debug, kBarShortcutTarget)) {
    log::write(log::Level::Debug, kBarShortcutTarget, "bar:switch-slot emitted", {{"slot", std::to_string(slot)}});
  }
}

}  // namespace

platform::Shortcut command_shift(platform::Key key) { return {kCommandShift, key}; }
platform::Shortcut command_option(platform::Key key) { return {kCommandOption, key}; }

BarShortcutHandler::BarShortcutHandler(BarShortcutHooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.toggle_main_bar) hooks_.toggle_main_bar = [](runtime::App& app) { return toggle_main_bar(app); };
  if (!hooks_.elapsed_ms) hooks_.elapsed_ms = elapsed_since_start;
}

void BarShortcutHandler::handle_global_shortcut(runtime::App& app, const platform::Shortcut& shortcut,
                                                platform::ShortcutState state) {
  using platform::Key;
  if (state != platform::ShortcutState::Pressed) return;
  if (shortcut.modifiers == kCommandShift) {
    switch (shortcut.key) {
      case Key::KeyY:
        if (auto s = hooks_.toggle_main_bar(app); !s.ok()) {
          log::warn(kBarShortcutTarget, "Global shortcut (toggle bar) failed: {}", s.error());
        }
        return;
      case Key::KeyH:
        // The native hide: even a pinned bar goes, and no window is no error.
        if (app.has_window("main")) (void)runtime::window_control(app).hide("main");
        return;
      case Key::KeyM: return emit_to_all(app, "bar:toggle-mic", nullptr);
      case Key::KeyV: return emit_to_all(app, "bar:toggle-audio", nullptr);
      case Key::KeyE: return emit_to_all(app, "bar:toggle-eye", nullptr);
      default: return;
    }
  }
  if (shortcut.modifiers == kCommandOption) {
    if (shortcut.key == Key::Period) return stop_speech(app);
    if (const auto digit = platform::main_row_digit(shortcut.key)) switch_slot(app, *digit);
    return;
  }
  // Only registered chords reach here, so a delivered Escape is one the
  // speech-escape code still holds (armed, or waiting out its disarm).
  if (shortcut.modifiers == 0 && shortcut.key == Key::Escape) stop_speech(app);
}

void BarShortcutHandler::stop_speech(runtime::App& app) {
  bool second = false;
  {
    std::lock_guard lock(stop_mutex_);
    const std::uint64_t now = hooks_.elapsed_ms();
    const std::uint64_t since = first_stop_press_ && now > *first_stop_press_ ? now - *first_stop_press_ : 0;
    if (first_stop_press_ && since <= kCancelJobWindowMs) {
      // A third quick press starts over as a first press.
      first_stop_press_.reset();
      second = true;
    } else {
      first_stop_press_ = now;
    }
  }
  last_stop_speech_ms.store(hooks_.elapsed_ms(), std::memory_order_release);
  if (hooks_.stop_voice_output) hooks_.stop_voice_output();
  const char* event = second ? "voice:cancel-job" : "voice:stop-speech";
  if (auto s = app.events().emit(event, nlohmann::json(nullptr)); !s.ok()) {
    log::warn(kBarShortcutTarget, "stop-speech event not delivered: {}", s.error());
  }
}

shell::ShortcutHandler make_bar_shortcut_handler(BarShortcutHooks hooks) {
  auto handler = std::make_shared<BarShortcutHandler>(std::move(hooks));
  return [handler](runtime::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state) {
    handler->handle_global_shortcut(app, shortcut, state);
  };
}

}  // namespace talvex::shell
