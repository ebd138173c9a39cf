#pragma once
// Pointer input as the window server reports it: monitors for events by
// mask, global ones (events sent to other applications) and local ones
// (events of this application; the handler hands the event back unchanged),
// and the pointer's location and buttons. Locations are global points with
// the origin at the bottom left of the menu-bar screen.
//
// Monitors are called on the main thread. The simulated input calls the
// matching monitors in install order and never re-entrantly: an event
// injected inside a handler waits until that handler has returned.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::platform {

// The window server's event type numbers.
enum class InputEventType : std::uint32_t {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  MouseMoved = 5,
  KeyDown = 10,
  ScrollWheel = 22,
  OtherMouseDown = 25,
};

constexpr std::uint64_t event_mask(InputEventType type) { return 1ull << static_cast<std::uint32_t>(type); }

// Bits of a scroll event's phase.
namespace scroll_phase {
inline constexpr std::uint32_t kBegan = 1;
inline constexpr std::uint32_t kStationary = 2;
inline constexpr std::uint32_t kChanged = 4;
inline constexpr std::uint32_t kEnded = 8;
inline constexpr std::uint32_t kCancelled = 16;
inline constexpr std::uint32_t kMayBegin = 32;
}  // namespace scroll_phase

struct InputEvent {
  InputEventType type = InputEventType::MouseMoved;
  double scroll_delta_y = 0;  // positive: content moves down
  std::uint32_t phase = 0;    // 0: a wheel step or momentum
};

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

using GlobalMonitor = std::function<void(const InputEvent&)>;
using LocalMonitor = std::function<InputEvent(const InputEvent&)>;

class Input {
 public:
  virtual ~Input() = default;
  virtual Status add_global_monitor(std::uint64_t mask, GlobalMonitor handler) = 0;
  virtual Status add_local_monitor(std::uint64_t mask, LocalMonitor handler) = 0;
  virtual Result<ScreenPoint> pointer_location() = 0;
  // Bit 0 the left button, bit 1 the right one, bit 2 the middle one.
  virtual Result<std::uint32_t> pressed_buttons() = 0;

  // Inputs that read the desktop on a thread of their own: waits up to
  // `timeout` (kPumpForever: until events come or `wake` is called) and
  // hands the calls of their monitors to `post`, which runs them on the main
  // thread. False when there is nothing to pump (or no longer anything: the
  // connection is gone).
  using Post = std::function<void(std::function<void()>)>;
  static constexpr std::chrono::milliseconds kPumpForever{-1};
  virtual bool pump(std::chrono::milliseconds /*timeout*/, const Post& /*post*/) { return false; }
  virtual bool pumped() const { return false; }
  // Ends the wait of a pump in progress, or of the next one, from any thread.
  virtual void wake() {}
};

// The monitors installed on a simulated input, in order.
struct InstalledMonitor {
  bool global = false;
  std::uint64_t mask = 0;
};

class SimulatedInput final : public Input {
 public:
  Status add_global_monitor(std::uint64_t mask, GlobalMonitor handler) override;
  Status add_local_monitor(std::uint64_t mask, LocalMonitor handler) override;
  Result<ScreenPoint> pointer_location() override;
  Result<std::uint32_t> pressed_buttons() override;

  void set_pointer(ScreenPoint point);
  void set_buttons(std::uint32_t buttons);
  // Pointer reads fail with `error` until cleared.
  void fail_pointer(std::optional<std::string> error);

  // Delivers `event` to the local monitors when it is the program's own,
  // else to the global ones, each in install order.
  void inject(const InputEvent& event, bool own_app = false);
  std::vector<InstalledMonitor> installed() const;

 private:
  struct Monitor {
    bool global;
    std::uint64_t mask;
    GlobalMonitor on_global;
    LocalMonitor on_local;
  };
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::deque<std::pair<InputEvent, bool>> pending_;
  bool delivering_ = false;
  ScreenPoint pointer_;
  std::uint32_t buttons_ = 0;
  std::optional<std::string> pointer_failure_;
};

// The X11 input of the display named by DISPLAY: XInput2 raw motion, button
// and scroll events of the whole desktop feed the global monitors (they
// include the program's own windows, so local monitors are kept but not
// fed); the pointer and buttons are read with XQueryPointer, flipped at the
// root window's height. The pointer is in the screens' points: the
// display's pixels divided by `scale`, the desktop's window scale
// (GDK_SCALE=2 gives 2). Null when there is no display or no XInput2.
std::unique_ptr<Input> make_x11_input(const std::string& display = {}, double scale = 1);

}  // namespace talvex::platform
