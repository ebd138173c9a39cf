#pragma once
// What dictation reads of the desktop: the keyboard's modifier flags (bits
// as the original platform reports them) and keys by its key codes, and the
// focused element of the frontmost application with the screen reader's
// state. Every call can fail; the simulated ones are set by tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/result.h"
#include "platform/modifiers.h"

namespace talvex::platform {

class KeyboardState {
 public:
  virtual ~KeyboardState() = default;
  virtual Result<std::uint64_t> modifier_flags() = 0;
  virtual Result<bool> key_down(std::uint16_t key_code) = 0;
  // Whether the Fn flag can ever be set: a keyboard that has no Fn modifier
  // holds the Fn chords with another one (dictation says which).
  virtual bool reports_fn() { return true; }
};

class SimulatedKeyboardState final : public KeyboardState {
 public:
  Result<std::uint64_t> modifier_flags() override;
  Result<bool> key_down(std::uint16_t key_code) override;
  void set_flags(std::uint64_t flags);
  void set_key(std::uint16_t key_code, bool down);
  bool reports_fn() override;
  void set_reports_fn(bool reports);
  // Every read of the flags calls this first (a test's way to let the keys
  // go after a few looks).
  void on_read(std::function<void()> hook);

 private:
  std::mutex mutex_;
  std::uint64_t flags_ = 0;
  std::set<std::uint16_t> down_;
  bool reports_fn_ = true;
  std::function<void()> hook_;
};

// The X11 keyboard of `display`: Shift, Control, Caps Lock, Mod1 as Option
// and Mod4 as Command from the pointer query. X11 has no Fn or numeric-pad
// flag (`reports_fn` is false), so no key counts as down with Fn. Null
// without a display.
std::unique_ptr<KeyboardState> make_x11_keyboard_state(const std::string& display = {});

struct FocusedElement {
  std::int32_t pid = 0;
  std::string bundle_id;  // empty when the application has none
  std::string role;
  std::string subrole;
  std::uint64_t element_hash = 0;
  bool selected_text_settable = false;
  bool value_settable = false;
};

class Focus {
 public:
  virtual ~Focus() = default;
  // Whether the accessibility service answers us at all.
  virtual bool trusted() = 0;
  virtual bool screen_reader_on() = 0;
  // The focused element of the frontmost application, as it is now.
  virtual std::optional<FocusedElement> focused() = 0;
  virtual std::optional<std::uint64_t> character_count() = 0;
  virtual std::optional<std::string> value() = 0;
  virtual Status set_selected_text(const std::string& text) = 0;
};

class SimulatedFocus final : public Focus {
 public:
  bool trusted() override;
  bool screen_reader_on() override;
  std::optional<FocusedElement> focused() override;
  std::optional<std::uint64_t> character_count() override;
  std::optional<std::string> value() override;
  // Inserts at the end of the value unless told to ignore writes.
  Status set_selected_text(const std::string& text) override;

  void set_trusted(bool trusted);
  void set_screen_reader(bool on);
  void set_focused(std::optional<FocusedElement> element);
  void set_value(std::optional<std::string> value);
  void ignore_writes(bool ignore);
  void fail_writes(std::optional<std::string> error);

 private:
  std::mutex mutex_;
  bool trusted_ = true;
  bool screen_reader_ = false;
  std::optional<FocusedElement> focused_;
  std::optional<std::string> value_;
  bool ignore_writes_ = false;
  std::optional<std::string> write_error_;
};

}  // namespace talvex::platform
