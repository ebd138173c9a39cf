#pragma once
// The window server as the overlay needs it: the raw descriptions of the
// on-screen windows, and the session's input-event counters. Descriptions are
// handed over as loosely typed dictionaries, exactly as the server gives them,
// so that validating them stays with the caller.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/input.h"

namespace talvex::platform {

// Keys of one window description.
namespace window_keys {
inline constexpr std::string_view number = "kCGWindowNumber";
inline constexpr std::string_view owner_pid = "kCGWindowOwnerPID";
inline constexpr std::string_view owner_name = "kCGWindowOwnerName";
inline constexpr std::string_view layer = "kCGWindowLayer";
inline constexpr std::string_view alpha = "kCGWindowAlpha";
inline constexpr std::string_view name = "kCGWindowName";
// A rectangle dictionary with the members below.
inline constexpr std::string_view bounds = "kCGWindowBounds";
inline constexpr std::string_view rect_x = "X";
inline constexpr std::string_view rect_y = "Y";
inline constexpr std::string_view rect_width = "Width";
inline constexpr std::string_view rect_height = "Height";
}  // namespace window_keys

// One window description: a dictionary of number, text, boolean and nested
// dictionary values, in the window server's own key names.
using WindowDescription = nlohmann::json;

class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // On-screen windows without desktop elements, front to back; nullopt when
  // the window server gives no answer.
  virtual std::optional<std::vector<WindowDescription>> on_screen_windows() = 0;
  // Events of one type seen by the combined session event source (left,
  // right and other button downs, key downs, scroll wheel).
  virtual std::uint32_t input_event_count(InputEventType type) = 0;
  // Servers that count as they read take in everything sent so far.
  virtual void drain() {}
};

// Stand-in that tests fill with descriptions and counts. Thread-safe.
class SimulatedWindowServer final : public WindowServer {
 public:
  std::optional<std::vector<WindowDescription>> on_screen_windows() override;
  std::uint32_t input_event_count(InputEventType type) override;

  void set_windows(std::vector<WindowDescription> windows);
  // Makes the next listings answer nothing, as a server that is not reachable.
  void set_unavailable();
  void set_input_event_count(InputEventType type, std::uint32_t count);
  // Raises one count by one (wrapping like the server's 32-bit counter).
  void record_input_event(InputEventType type);

 private:
  std::mutex mutex_;
  std::optional<std::vector<WindowDescription>> windows_{std::in_place};
  std::map<InputEventType, std::uint32_t> counts_;
};

// The X11 window server of the display named by `display` (empty: $DISPLAY).
// Its windows are the viewable top-level ones front to back, less the
// minimised (_NET_WM_STATE_HIDDEN) and desktop-type ones: number the client
// window's id, pid _NET_WM_PID (0 when unset), owner the WM_CLASS class
// (else instance), name the title, alpha _NET_WM_WINDOW_OPACITY (1 when
// unset), bounds the frame in points (root pixels less the primary
// monitor's origin), layer 1000 for override-redirect windows, 20 for
// docks, 3 for "above", else 0. Null without a display or XInput2.
std::shared_ptr<WindowServer> make_x11_window_server(const std::string& display = {});

}  // namespace talvex::platform
