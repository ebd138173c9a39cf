#include "platform/pointer_state.h"

namespace talvex::platform {

std::optional<GlobalPoint> SimulatedPointerState::location() {
  std::lock_guard lock(mutex_);
  return GlobalPoint{position_.x, primary_height_ - position_.y};
}

std::optional<GlobalPoint> SimulatedPointerState::event_location() {
  std::lock_guard lock(mutex_);
  if (!events_) return std::nullopt;
  return position_;
}

std::uint32_t SimulatedPointerState::pressed_buttons() {
  std::lock_guard lock(mutex_);
  return buttons_;
}

std::uint64_t SimulatedPointerState::modifier_flags() {
  std::lock_guard lock(mutex_);
  return modifiers_;
}

bool SimulatedPointerState::screen_reader_enabled() {
  std::lock_guard lock(mutex_);
  return screen_reader_;
}

void SimulatedPointerState::set_primary_height(double height) {
  std::lock_guard lock(mutex_);
  primary_height_ = height;
}

void SimulatedPointerState::set_position(GlobalPoint top_left) {
  std::lock_guard lock(mutex_);
  position_ = top_left;
}

void SimulatedPointerState::move_by(double dx, double dy) {
  std::lock_guard lock(mutex_);
  position_.x += dx;
  position_.y += dy;
}

GlobalPoint SimulatedPointerState::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

void SimulatedPointerState::set_events_available(bool available) {
  std::lock_guard lock(mutex_);
  events_ = available;
}

void SimulatedPointerState::set_buttons(std::uint32_t buttons) {
  std::lock_guard lock(mutex_);
  buttons_ = buttons;
}

void SimulatedPointerState::press(std::uint32_t button_bit, bool down) {
  std::lock_guard lock(mutex_);
  if (down) {
    buttons_ |= button_bit;
  } else {
    buttons_ &= ~button_bit;
  }
}

void SimulatedPointerState::set_modifiers(std::uint64_t flags) {
  std::lock_guard lock(mutex_);
  modifiers_ = flags;
}

void SimulatedPointerState::set_screen_reader(bool on) {
  std::lock_guard lock(mutex_);
  screen_reader_ = on;
}

}  // namespace talvex::platform
