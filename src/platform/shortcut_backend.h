#pragma once
// System-wide key chords as the global-shortcut service needs them: a chord
// is exact modifiers plus one physical key, and a backend registers chords
// and reports their presses and releases. The simulated backend stands in
// for the window system: tests press keys on it and can make it refuse a
// chord. The X11 backend grabs the chords on the root window (Super is the
// Command key, Alt is Option).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/service_host.h"
#include "platform/modifiers.h"

namespace talvex::platform {

// Physical keys by position, named as the UI Events "code" values: a digit
// of the main row and the same digit on the keypad are different keys.
enum class Key : std::uint8_t {
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  Period, NumpadDecimal, Escape,
};

// The main-row key of a digit 0..9.
Key digit_key(int digit);
// The digit of a main-row digit key, else nullopt.
std::optional<int> main_row_digit(Key key);
std::string key_name(Key key);

struct Chord {
  std::uint8_t modifiers = 0;
  Key key = Key::Escape;

  friend bool operator==(const Chord&, const Chord&) = default;
  friend auto operator<=>(const Chord&, const Chord&) = default;
  // "Super+Shift+KeyY"
  std::string to_string() const;
};

enum class KeyState { Pressed, Released };

// The names the global-shortcut service speaks in.
using Shortcut = Chord;
using ShortcutState = KeyState;

class ShortcutBackend {
 public:
  using Listener = std::function<void(const Chord&, KeyState)>;
  virtual ~ShortcutBackend() = default;
  // Fails with the backend's reason when the chord cannot be had (another
  // program holds it, or it is already registered here).
  virtual Status register_chord(const Chord& chord) = 0;
  virtual Status unregister_chord(const Chord& chord) = 0;
  // Receives every press and release of a registered chord, on the
  // backend's own thread. One listener; an empty one drops events.
  virtual void set_listener(Listener listener) = 0;
  // Starts the backend's thread on the application's services; the
  // simulated backend has none.
  virtual Status start(ServiceHost&) { return {}; }
};

// In-process stand-in. Thread-safe.
class SimulatedShortcutBackend final : public ShortcutBackend {
 public:
  Status register_chord(const Chord& chord) override;
  Status unregister_chord(const Chord& chord) override;
  void set_listener(Listener listener) override;

  // Later registrations of `chord` fail with `reason` (as if another program
  // held it).
  void hold_elsewhere(const Chord& chord, std::string reason);
  // Registered chords in the order they were registered.
  std::vector<Chord> registered() const;

  // A key going down or up while exactly `modifiers` are held; reaches the
  // listener only when that is a registered chord. True when delivered.
  bool key_down(std::uint8_t modifiers, Key key);
  bool key_up(std::uint8_t modifiers, Key key);

 private:
  bool deliver(const Chord& chord, KeyState state);

  mutable std::mutex mutex_;
  std::vector<Chord> registered_;
  std::map<Chord, std::string> held_elsewhere_;
  std::shared_ptr<Listener> listener_;
};

// Passive key grabs on the root window of an X display, over a connection of
// its own that only the service "global-shortcut" uses once started. Each
// chord is grabbed by key position, also with Caps Lock and Num Lock on; a
// chord another client holds is refused. A held key's auto-repeat is
// dropped: one press, one release.
class X11ShortcutBackend final : public ShortcutBackend {
 public:
  // `display` empty: $DISPLAY. Fails without a display.
  static Result<std::shared_ptr<X11ShortcutBackend>> open(const std::string& display = {});
  ~X11ShortcutBackend() override;

  Status start(ServiceHost& services) override;
  // Fail until started.
  Status register_chord(const Chord& chord) override;
  Status unregister_chord(const Chord& chord) override;
  void set_listener(Listener listener) override;

  // Auto-repeat presses dropped so far.
  std::uint64_t repeats_dropped() const;

  struct Impl;
  explicit X11ShortcutBackend(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// The X keycode of a key by its position (the evdev code plus 8).
unsigned x11_keycode(Key key);

// The backend the program uses: the X11 one when a display opens, else the
// simulated one.
std::shared_ptr<ShortcutBackend> default_shortcut_backend();

}  // namespace talvex::platform
