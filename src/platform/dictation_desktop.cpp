#include "platform/dictation_desktop.h"

#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#undef Status

namespace talvex::platform {

Result<std::uint64_t> SimulatedKeyboardState::modifier_flags() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  return flags_;
}

Result<bool> SimulatedKeyboardState::key_down(std::uint16_t key_code) {
  std::lock_guard lock(mutex_);
  return down_.contains(key_code);
}

void SimulatedKeyboardState::set_flags(std::uint64_t flags) {
  std::lock_guard lock(mutex_);
  flags_ = flags;
}

void SimulatedKeyboardState::set_key(std::uint16_t key_code, bool down) {
  std::lock_guard lock(mutex_);
  if (down) {
    down_.insert(key_code);
  } else {
    down_.erase(key_code);
  }
}

bool SimulatedKeyboardState::reports_fn() {
  std::lock_guard lock(mutex_);
  return reports_fn_;
}

void SimulatedKeyboardState::set_reports_fn(bool reports) {
  std::lock_guard lock(mutex_);
  reports_fn_ = reports;
}

void SimulatedKeyboardState::on_read(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

namespace {

class X11KeyboardState final : public KeyboardState {
 public:
  explicit X11KeyboardState(std::unique_ptr<x11::Connection> connection) : connection_(std::move(connection)) {}

  Result<std::uint64_t> modifier_flags() override {
    std::lock_guard lock(mutex_);
    Display* d = connection_->display();
    Window root_return, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    if (!XQueryPointer(d, connection_->root(), &root_return, &child, &rx, &ry, &wx, &wy, &mask) ||
        connection_->take_error()) {
      return fail("the keyboard state cannot be read");
    }
    std::uint64_t flags = 0;
    if (mask & ShiftMask) flags |= modifier_flag::kShift;
    if (mask & ControlMask) flags |= modifier_flag::kControl;
    if (mask & LockMask) flags |= modifier_flag::kCapsLock;
    if (mask & Mod1Mask) flags |= modifier_flag::kOption;
    if (mask & Mod4Mask) flags |= modifier_flag::kCommand;
    return flags;
  }

  Result<bool> key_down(std::uint16_t) override { return false; }
  bool reports_fn() override { return false; }

 private:
  std::mutex mutex_;
  std::unique_ptr<x11::Connection> connection_;
};

}  // namespace

std::unique_ptr<KeyboardState> make_x11_keyboard_state(const std::string& display) {
  auto connection = x11::Connection::open(display);
  if (!connection.ok()) return nullptr;
  return std::make_unique<X11KeyboardState>(std::move(connection).value());
}

bool SimulatedFocus::trusted() {
  std::lock_guard lock(mutex_);
  return trusted_;
}
bool SimulatedFocus::screen_reader_on() {
  std::lock_guard lock(mutex_);
  return screen_reader_;
}
std::optional<FocusedElement> SimulatedFocus::focused() {
  std::lock_guard lock(mutex_);
  if (!trusted_) return std::nullopt;
  return focused_;
}
std::optional<std::uint64_t> SimulatedFocus::character_count() {
  std::lock_guard lock(mutex_);
  if (!value_) return std::nullopt;
  return value_->size();
}
std::optional<std::string> SimulatedFocus::value() {
  std::lock_guard lock(mutex_);
  return value_;
}
Status SimulatedFocus::set_selected_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (write_error_) return fail(*write_error_);
  if (!ignore_writes_) value_ = value_.value_or("") + text;
  return {};
}
void SimulatedFocus::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}
void SimulatedFocus::set_screen_reader(bool on) {
  std::lock_guard lock(mutex_);
  screen_reader_ = on;
}
void SimulatedFocus::set_focused(std::optional<FocusedElement> element) {
  std::lock_guard lock(mutex_);
  focused_ = std::move(element);
}
void SimulatedFocus::set_value(std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  value_ = std::move(value);
}
void SimulatedFocus::ignore_writes(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_writes_ = ignore;
}
void SimulatedFocus::fail_writes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

}  // namespace talvex::platform
