#pragma once
// One private connection to an X server, for the platform's X11 sources.
// X errors become failures of the call that caused them (the default handler
// would end the process, for example on a window that just went away).
// Xlib's headers stay in the .cpp files.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

struct _XDisplay;

namespace talvex::platform::x11 {

using WindowId = unsigned long;

struct MonitorFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One top-level window as stacked_top_levels finds it.
struct TopLevel {
  WindowId id = 0;     // the client: what the window manager lists
  WindowId frame = 0;  // its ancestor right below the root (the id itself when unframed)
  MonitorFrame bounds;  // the frame's outer rectangle in root pixels
  int client_width = 0;
  int client_height = 0;
  bool viewable = false;  // mapped, and all its ancestors too
  bool override_redirect = false;
  bool managed = false;  // listed by the window manager
};

struct TopLevels {
  bool window_manager = false;
  std::vector<TopLevel> windows;
};

class Connection {
 public:
  // `name` empty: $DISPLAY. Fails with "no X display".
  static Result<std::unique_ptr<Connection>> open(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  _XDisplay* display() const { return display_; }
  // The connection's socket, to wait on for what the server sends.
  int fd() const;
  WindowId root() const;

  // A 32-bit property as a list (windows, cardinals); nullopt when absent,
  // of another format, or the window is gone.
  std::optional<std::vector<unsigned long>> longs(WindowId window, const char* property) const;
  // The title: _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1 turned into UTF-8).
  std::optional<std::string> window_name(WindowId window) const;
  // An 8-bit text property of type UTF8_STRING (invalid bytes replaced).
  std::optional<std::string> utf8_property(WindowId window, const char* property) const;
  // WM_CLASS: instance and class.
  std::optional<std::pair<std::string, std::string>> window_class(WindowId window) const;
  // Windows that are direct children of the root and mapped, bottom to top.
  std::vector<WindowId> mapped_top_levels() const;
  // _NET_WM_PID; none when unset, out of range or the window is gone.
  std::optional<std::int32_t> window_pid(WindowId window) const;
  // A list-of-atoms property (_NET_WM_STATE, _NET_WM_WINDOW_TYPE); empty
  // when unset or the window is gone.
  std::vector<unsigned long> atoms(WindowId window, const char* property) const;
  // Whether `list`, as atoms() read it, holds the named atom.
  bool has_atom(const std::vector<unsigned long>& list, const char* name) const;
  // _NET_WM_WINDOW_OPACITY as 0 to 1; none when unset.
  std::optional<double> window_opacity(WindowId window) const;
  // Whether the window still exists.
  bool exists(WindowId window) const;

  // Top-level windows front to back, from the server's stacking order.
  // Under a window manager (it publishes _NET_CLIENT_LIST_STACKING or
  // _NET_CLIENT_LIST): its clients, mapped or not, each framed by its
  // ancestor below the root, and the mapped override-redirect windows.
  // Without one: the mapped input-output children of the root. A window
  // gone while being read is left out.
  TopLevels stacked_top_levels() const;

  // Asks the server to tell this connection when a property of the window
  // changes (or, with `on` false, no longer); false when the window is gone.
  bool watch_properties(WindowId window, bool on = true) const;
  // Whether the server told of a change since the last call, without
  // waiting for it: only what has already arrived is read.
  bool take_changes() const;
  // Whether an X error arrived since the last call (and clears it).
  bool take_error() const;
  // The same, as the server's text of the first error; nullopt when none.
  std::optional<std::string> take_error_text() const;

  // The primary monitor in root pixels (RandR's primary, else the first
  // monitor listed, else the whole root). Global points are root pixels
  // less its origin.
  MonitorFrame primary_monitor() const;

 private:
  explicit Connection(_XDisplay* display) : display_(display) {}
  unsigned long atom(const char* name) const;
  std::optional<std::string> bytes_property(WindowId window, unsigned long property, unsigned long type) const;

  _XDisplay* display_ = nullptr;
};

}  // namespace talvex::platform::x11
