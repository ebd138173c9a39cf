#pragma once
// What the desktop shell and the island ask of the application's windows
// beyond the records of `App`: visibility and focus as answers, the outer
// frame in physical pixels, the scale and the primary monitor, show, hide,
// un-minimise, un-maximise, moves in logical or physical units, the window's
// and its web view's background colour, and per-window "moved" events
// (raised for the program's own moves too, delivered through the loop).
//
// Every call is made on the main thread: from another thread it is carried
// there and waited for, and once the loop has ended it fails with the
// loop's error text. Tests can make any call fail.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "runtime/app.h"
#include "runtime/window.h"

namespace talvex::runtime {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
// A display in physical pixels, the origin at the primary monitor's top left.
struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1;
};
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

// Every monitor, the primary one first.
using MonitorSource = std::function<Result<std::vector<Monitor>>()>;

enum class WindowCall {
  IsVisible,
  IsFocused,
  IsMinimized,
  OuterPosition,
  OuterSize,
  ScaleFactor,
  PrimaryMonitor,
  Url,
  Navigate,
  Show,
  Hide,
  Focus,
  Unminimize,
  Unmaximize,
  SetSize,
  SetPosition,
  SetBackgroundColor,
  SetWebviewBackgroundColor,
  SetProperty,
};

class WindowControl {
 public:
  explicit WindowControl(App& app) : app_(app) {}

  Result<bool> is_visible(const std::string& label);
  Result<bool> is_focused(const std::string& label);
  Result<bool> is_minimized(const std::string& label);
  Result<PhysicalPosition> outer_position(const std::string& label);
  Result<PhysicalSize> outer_size(const std::string& label);
  // The scale of the monitor the window is on (the primary one's, else 1).
  Result<double> scale_factor(const std::string& label);
  // None when there is no monitor.
  Result<std::optional<Monitor>> primary_monitor();
  Result<std::vector<Monitor>> monitors();
  // The window's current address; an app route reads as an address of the
  // program's own origin.
  Result<std::string> url(const std::string& label);
  Status navigate(const std::string& label, const std::string& url);

  Status show(const std::string& label);
  Status hide(const std::string& label);
  Status set_focus(const std::string& label);
  Status unminimize(const std::string& label);
  Status unmaximize(const std::string& label);
  Status set_size(const std::string& label, Size logical);
  Status set_position(const std::string& label, Point logical);
  Status set_physical_position(const std::string& label, PhysicalPosition position);
  Status set_background_color(const std::string& label, Rgba color);
  Status set_webview_background_color(const std::string& label, Rgba color);
  Status set_property(const std::string& label, const std::string& name, nlohmann::json value);

  // Window events of one window ("moved", ...), on the main thread.
  using Listener = std::function<void(const WindowEvent&)>;
  void on_window_event(const std::string& label, Listener listener);
  // Posts an event to the window's listeners and the builder's ones.
  void raise(const WindowEvent& event);

  // Close requests (the desktop's close button): a listener may prevent the
  // close by setting `prevent`. Main thread.
  using CloseListener = std::function<void(const std::string& label, bool& prevent)>;
  void on_close_requested(const std::string& label, CloseListener listener);
  // Asks the listeners; true when one prevented the close.
  bool close_prevented(const std::string& label);
  // A close request as the desktop makes it: the window closes unless a
  // listener prevents it. True when it stays.
  bool request_close(const std::string& label);

  void set_monitor_source(MonitorSource source);

  // Tests: calls of `call` (on `label`, or on every window when empty) fail
  // with `error` until cleared with nullopt.
  void fail(WindowCall call, std::optional<std::string> error, const std::string& label = {});

 private:
  template <typename R>
  R on_main(const std::function<R()>& work);
  std::optional<std::string> injected(WindowCall call, const std::string& label) const;
  Result<WindowRecord> record(const std::string& label) const;
  double scale_at(const Result<std::vector<Monitor>>& monitors, double x, double y) const;
  Status moved(const std::string& label, Status status);

  App& app_;
  mutable std::mutex mutex_;
  MonitorSource monitor_source_;
  std::map<std::pair<WindowCall, std::string>, std::string> failures_;
  std::multimap<std::string, Listener> listeners_;
  std::multimap<std::string, CloseListener> close_listeners_;
};

// The application's one window control (made on first use).
WindowControl& window_control(App& app);

}  // namespace talvex::runtime
