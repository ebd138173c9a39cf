#include "platform/shortcut_backend.h"

#include <algorithm>
#include <array>

namespace talvex::platform {
namespace {

constexpr std::array<const char*, 49> kKeyNames = {
    "KeyA",    "KeyB",    "KeyC",    "KeyD",    "KeyE",    "KeyF",    "KeyG",    "KeyH",    "KeyI",
    "KeyJ",    "KeyK",    "KeyL",    "KeyM",    "KeyN",    "KeyO",    "KeyP",    "KeyQ",    "KeyR",
    "KeyS",    "KeyT",    "KeyU",    "KeyV",    "KeyW",    "KeyX",    "KeyY",    "KeyZ",    "Digit0",
    "Digit1",  "Digit2",  "Digit3",  "Digit4",  "Digit5",  "Digit6",  "Digit7",  "Digit8",  "Digit9",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9", "Period",  "NumpadDecimal", "Escape",
};
static_assert(kKeyNames.size() == static_cast<std::size_t>(Key::Escape) + 1);

}  // namespace

Key digit_key(int digit) { return static_cast<Key>(static_cast<int>(Key::Digit0) + std::clamp(digit, 0, 9)); }

std::optional<int> main_row_digit(Key key) {
  const int k = static_cast<int>(key);
  const int d0 = static_cast<int>(Key::Digit0);
  if (k >= d0 && k <= d0 + 9) return k - d0;
  return std::nullopt;
}

std::string key_name(Key key) { return kKeyNames[static_cast<std::size_t>(key)]; }

std::string Chord::to_string() const {
  std::string out;
  if (modifiers & modifier::kSuper) out += "Super+";
  if (modifiers & modifier::kControl) out += "Control+";
  if (modifiers & modifier::kAlt) out += "Alt+";
  if (modifiers & modifier::kShift) out += "Shift+";
  return out + key_name(key);
}

Status SimulatedShortcutBackend::register_chord(const Chord& chord) {
  std::lock_guard lock(mutex_);
  if (const auto it = held_elsewhere_.find(chord); it != held_elsewhere_.end()) return fail(it->second);
  if (std::find(registered_.begin(), registered_.end(), chord) != registered_.end()) {
    return fail(chord.to_string() + " is already registered");
  }
  registered_.push_back(chord);
  return {};
}

Status SimulatedShortcutBackend::unregister_chord(const Chord& chord) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(registered_.begin(), registered_.end(), chord);
  if (it == registered_.end()) return fail(chord.to_string() + " is not registered");
  registered_.erase(it);
  return {};
}

void SimulatedShortcutBackend::set_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener ? std::make_shared<Listener>(std::move(listener)) : nullptr;
}

void SimulatedShortcutBackend::hold_elsewhere(const Chord& chord, std::string reason) {
  std::lock_guard lock(mutex_);
  held_elsewhere_[chord] = std::move(reason);
}

std::vector<Chord> SimulatedShortcutBackend::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool SimulatedShortcutBackend::deliver(const Chord& chord, KeyState state) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    if (std::find(registered_.begin(), registered_.end(), chord) == registered_.end()) return false;
    listener = listener_;
  }
  // Called without the lock so the listener may register or unregister.
  if (listener) (*listener)(chord, state);
  return listener != nullptr;
}

bool SimulatedShortcutBackend::key_down(std::uint8_t modifiers, Key key) {
  return deliver(Chord{modifiers, key}, KeyState::Pressed);
}

bool SimulatedShortcutBackend::key_up(std::uint8_t modifiers, Key key) {
  return deliver(Chord{modifiers, key}, KeyState::Released);
}


}  // namespace talvex::platform
