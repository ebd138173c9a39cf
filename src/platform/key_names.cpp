#include "platform/key_names.h"

namespace talvex::platform {
namespace {

std::string key_label(Key key) {
  const std::string code = key_name(key);
  if (code.starts_with("Key")) return code.substr(3);
  if (code.starts_with("Digit")) return code.substr(5);
  if (code.starts_with("Numpad") && code.size() == 7) return "Keypad " + code.substr(6);
  switch (key) {
    case Key::Period: return ".";
    case Key::NumpadDecimal: return "Keypad .";
    case Key::Escape: return "Esc";
    default: return code;
  }
}

}  // namespace

std::string chord_label(std::uint8_t modifiers, std::string_view key) {
  std::string out;
  if (modifiers & modifier::kControl) out += "Ctrl+";
  if (modifiers & modifier::kSuper) out += "Super+";
  if (modifiers & modifier::kAlt) out += "Alt+";
  if (modifiers & modifier::kShift) out += "Shift+";
  return out.append(key);
}

std::string chord_label(const Chord& chord) { return chord_label(chord.modifiers, key_label(chord.key)); }

}  // namespace talvex::platform
