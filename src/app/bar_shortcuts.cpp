#include "app/bar_shortcuts.h"

#include <array>
#include <string>

#include "common/log.h"
#include "platform/key_names.h"
#include "shell/global_shortcut.h"
#include "shell/bar_shortcut.h"

namespace talvex::app {
namespace {

constexpr const char* kBarTarget = "talvex_lib::bar_shortcut";
constexpr const char* kVoiceTarget = "talvex_lib::voice_hygiene";

Status register_one(shell::GlobalShortcut* service, const platform::Shortcut& shortcut) {
  if (!service) return fail("the global-shortcut service is not available");
  return service->register_shortcut(shortcut);
}

struct Toggle {
  platform::Key key;
  const char* what;
};

}  // namespace

void register_global_shortcuts(runtime::App& app, const platform::AccessibilityTrust& trust) {
  using platform::Key;
  if (!trust.is_process_trusted()) {
    log::info(kBarTarget,
              "Accessibility not yet granted — deferring global shortcut registration. Call "
              "`register_global_shortcuts` after permission is granted.");
    return;
  }
  using platform::chord_label;
  const auto service = shell::global_shortcut(app);

  if (auto s = register_one(service.get(), shell::command_shift(Key::KeyY)); s.ok()) {
    log::info(kBarTarget, "Global shortcut: {} — open Talvex Bar", chord_label(shell::command_shift(Key::KeyY)));
  } else {
    log::warn(kBarTarget, "Could not register global shortcut to open Talvex Bar: {}", s.error());
  }

  if (auto s = register_one(service.get(), shell::command_shift(Key::KeyH)); s.ok()) {
    log::info(kBarTarget, "Global shortcut: {} — force-hide Talvex Bar", chord_label(shell::command_shift(Key::KeyH)));
  } else {
    log::warn(kBarTarget, "Could not register force-hide shortcut: {}", s.error());
  }

  constexpr std::array<Toggle, 3> kToggles = {{
      {Key::KeyM, "toggle microphone"},
      {Key::KeyV, "toggle audio output"},
      {Key::KeyE, "toggle Eye agent"},
  }};
  for (const auto& toggle : kToggles) {
    const std::string label = chord_label(shell::command_shift(toggle.key)) + " — " + toggle.what;
    if (auto s = register_one(service.get(), shell::command_shift(toggle.key)); s.ok()) {
      log::info(kBarTarget, "Global shortcut: {}", label);
    } else {
      log::warn(kBarTarget, "Could not register shortcut ({}): {}", label, s.error());
    }
  }

  if (auto s = register_one(service.get(), shell::command_option(Key::Period)); s.ok()) {
    log::info(kVoiceTarget, "Global shortcut: {} - stop speech (twice: cancel the job)",
              chord_label(shell::command_option(Key::Period)));
  } else {
    log::warn(kVoiceTarget, "Could not register the stop-speech shortcut: {}", s.error());
  }

  for (int digit = 0; digit <= 9; ++digit) {
    const std::vector<log::Field> fields{{"digit", std::to_string(digit)}};
    if (auto s = register_one(service.get(), shell::command_option(platform::digit_key(digit))); s.ok()) {
      if (log::enabled(log::Level::Debug, kBarTarget)) {
        log::write(log::Level::Debug, kBarTarget, "Registered character-slot shortcut", fields);
      }
    } else if (log::enabled(log::Level::Warn, kBarTarget)) {
      log::write(log::Level::Warn, kBarTarget, "Could not register character-slot shortcut: " + s.error(), fields);
    }
  }
  log::info(kBarTarget, "Global shortcuts: {}..9 — switch character slot",
            chord_label(shell::command_option(Key::Digit0)));
}

void register_global_shortcuts(runtime::App& app) { register_global_shortcuts(app, *platform::default_accessibility()); }

}  // namespace talvex::app
