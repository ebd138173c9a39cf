#include "app/bar_shortcuts.h"

#include <array>
#include <string>

#include "common/log.h"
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
  const char* label;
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
  const auto service = shell::global_shortcut(app);

  if (auto s = register_one(service.get(), shell::command_shift(Key::KeyY)); s.ok()) {
    log::info(kBarTarget, "Global shortcut: ⌘⇧Y (macOS) / Ctrl+Shift+Y — open Talvex Bar");
  } else {
    log::warn(kBarTarget, "Could not register global shortcut to open Talvex Bar: {}", s.error());
  }

  if (auto s = register_one(service.get(), shell::command_shift(Key::KeyH)); s.ok()) {
    log::info(kBarTarget, "Global shortcut: ⌘⇧H (macOS) / Ctrl+Shift+H — force-hide Talvex Bar");
  } else {
    log::warn(kBarTarget, "Could not register force-hide shortcut: {}", s.error());
  }

  constexpr std::array<Toggle, 3> kToggles = {{
      {Key::KeyM, "⌘⇧M (macOS) / Ctrl+Shift+M — toggle microphone"},
      {Key::KeyV, "⌘⇧V (macOS) / Ctrl+Shift+V — toggle audio output"},
      {Key::KeyE, "⌘⇧E (macOS) / Ctrl+Shift+E — toggle Eye agent"},
  }};
  for (const auto& toggle : kToggles) {
    if (auto s = register_one(service.get(), shell::command_shift(toggle.key)); s.ok()) {
      log::info(kBarTarget, "Global shortcut: {}", toggle.label);
    } else {
      log::warn(kBarTarget, "Could not register shortcut ({}): {}", toggle.label, s.error());
    }
  }

  if (auto s = register_one(service.get(), shell::command_option(Key::Period)); s.ok()) {
    log::info(kVoiceTarget, "Global shortcut: Cmd+Option+. (macOS) / Ctrl+Alt+. - stop speech (twice: cancel the job)");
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
  log::info(kBarTarget, "Global shortcuts: ⌘⌥0..9 (macOS) / Ctrl+Alt+0..9 — switch character slot");
}

void register_global_shortcuts(runtime::App& app) { register_global_shortcuts(app, *platform::default_accessibility()); }

}  // namespace talvex::app
