#pragma once
// Chords named with the keys a person presses on this desktop: "Ctrl",
// "Super" (the Command modifier), "Alt" (Option) and "Shift", then the key
// as printed on it ("Y", "0", ".", "Esc"). Every text that shows or logs a
// chord takes its words from here, and the tray's accelerator parser reads
// the same words back.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shortcut_backend.h"

namespace talvex::platform {

// "Super+Shift+Y"
std::string chord_label(const Chord& chord);
// The same for a key the shortcut service has no code for ("Ctrl+,").
std::string chord_label(std::uint8_t modifiers, std::string_view key);

// What pastes into other applications here (the keys dictation presses).
inline constexpr Chord kPasteChord{modifier::kControl, Key::KeyV};

}  // namespace talvex::platform
