#pragma once
// The pointer and the modifier keys as the overlay and cursor control read
// them: the pointer's location with a bottom-left origin (the window
// server's own reading), a fresh event's location with a top-left origin
// (absent when no event can be made), the pressed mouse buttons, the
// system-wide modifier word, and whether a screen reader runs. Global points
// are relative to the primary display's top-left corner.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/modifiers.h"

namespace talvex::platform {

struct GlobalPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const GlobalPoint&, const GlobalPoint&) = default;
};

class PointerState {
 public:
  virtual ~PointerState() = default;
  // y grows upwards from the primary display's bottom edge.
  virtual std::optional<GlobalPoint> location() = 0;
  // y grows downwards from the primary display's top edge.
  virtual std::optional<GlobalPoint> event_location() = 0;
  // Bit 0 the left button, bit 1 the right one, bit 2 the middle one.
  virtual std::uint32_t pressed_buttons() = 0;
  virtual std::uint64_t modifier_flags() = 0;
  virtual bool screen_reader_enabled() = 0;
};

// Driven by tests and by the simulated input: positions are set top-left and
// read bottom-left against the primary display's height. Thread-safe.
class SimulatedPointerState final : public PointerState {
 public:
  std::optional<GlobalPoint> location() override;
  std::optional<GlobalPoint> event_location() override;
  std::uint32_t pressed_buttons() override;
  std::uint64_t modifier_flags() override;
  bool screen_reader_enabled() override;

  void set_primary_height(double height);
  void set_position(GlobalPoint top_left);
  void move_by(double dx, double dy);
  GlobalPoint position() const;
  // Without events the event location is absent.
  void set_events_available(bool available);
  void set_buttons(std::uint32_t buttons);
  void press(std::uint32_t button_bit, bool down);
  void set_modifiers(std::uint64_t flags);
  void set_screen_reader(bool on);

 private:
  mutable std::mutex mutex_;
  double primary_height_ = 1000;
  GlobalPoint position_;
  bool events_ = true;
  std::uint32_t buttons_ = 0;
  std::uint64_t modifiers_ = 0;
  bool screen_reader_ = false;
};

// The X11 pointer of the display named by `display` (empty: $DISPLAY), read
// with XQueryPointer: Alt is Option, Super is Command; points are root
// pixels less the primary monitor's origin. The screen reader is GNOME's
// setting when its schema is installed. Null without a display.
std::shared_ptr<PointerState> make_x11_pointer_state(const std::string& display = {});

}  // namespace talvex::platform
