#include "platform/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "common/unicode.h"

namespace talvex::platform::x11 {
namespace {

// The handler is process-wide: errors of our own connections are recorded
// for the connection they came on, so one connection's failure never shows
// up as a later call's on another; those of anyone else's (the toolkit's) go
// to the handler that was there.
std::mutex g_handler_mutex;
std::multiset<Display*> g_ours;  // an address may be reused while being closed
std::map<Display*, int> g_errors;  // the first error code since the last take
XErrorHandler g_previous = nullptr;

int record_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_handler_mutex);
    if (g_ours.contains(display)) {
      g_errors.try_emplace(display, event->error_code);
      return 0;
    }
    previous = g_previous;
  }
  return previous ? previous(display, event) : 0;
}

std::optional<int> take_error_code(Display* display) {
  XSync(display, False);
  std::lock_guard lock(g_handler_mutex);
  const auto it = g_errors.find(display);
  if (it == g_errors.end()) return std::nullopt;
  const int code = it->second;
  g_errors.erase(it);
  return code;
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XErrorHandler previous = XSetErrorHandler(record_error);
    std::lock_guard lock(g_handler_mutex);
    g_previous = previous;
  });
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) unicode::append_utf8(out, c);
  return out;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& name) {
  install_handler();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return fail("no X display");
  {
    std::lock_guard lock(g_handler_mutex);
    g_ours.insert(display);
    g_errors.erase(display);
  }
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
  if (!display_) return;
  XCloseDisplay(display_);
  std::lock_guard lock(g_handler_mutex);
  if (auto it = g_ours.find(display_); it != g_ours.end()) g_ours.erase(it);
  if (!g_ours.contains(display_)) g_errors.erase(display_);
}

WindowId Connection::root() const { return DefaultRootWindow(display_); }

int Connection::fd() const { return ConnectionNumber(display_); }

unsigned long Connection::atom(const char* name) const { return XInternAtom(display_, name, False); }

bool Connection::take_error() const { return take_error_code(display_).has_value(); }

bool Connection::watch_properties(WindowId window, bool on) const {
  take_error();
  XSelectInput(display_, window, on ? PropertyChangeMask : NoEventMask);
  return !take_error();
}

bool Connection::take_changes() const {
  bool changed = false;
  // Reads what the socket holds, never waiting for more.
  while (XEventsQueued(display_, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    changed = true;
  }
  return changed;
}

std::optional<std::string> Connection::take_error_text() const {
  const auto code = take_error_code(display_);
  if (!code) return std::nullopt;
  char text[256] = {};
  XGetErrorText(display_, *code, text, sizeof text);
  return std::string(text[0] ? text : "X error");
}

MonitorFrame Connection::primary_monitor() const {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, root(), True, &count);
  const int screen = DefaultScreen(display_);
  MonitorFrame origin{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  if (monitors && count > 0) {
    const XRRMonitorInfo* chosen = &monitors[0];
    for (int i = 0; i < count; ++i) {
      if (monitors[i].primary) {
        chosen = &monitors[i];
        break;
      }
    }
    origin = {chosen->x, chosen->y, chosen->width, chosen->height};
  }
  if (monitors) XRRFreeMonitors(monitors);
  take_error();
  return origin;
}

std::optional<std::vector<unsigned long>> Connection::longs(WindowId window, const char* property) const {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  take_error();
  const int rc = XGetWindowProperty(display_, window, atom(property), 0, 1 << 16, False, AnyPropertyType, &type,
                                    &format, &count, &after, &data);
  const bool failed = take_error();
  std::optional<std::vector<unsigned long>> out;
  if (rc == Success && !failed && type != None && format == 32) {
    // Xlib hands 32-bit items as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.emplace(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::optional<std::string> Connection::bytes_property(WindowId window, unsigned long property,
                                                      unsigned long type) const {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  take_error();
  const int rc = XGetWindowProperty(display_, window, property, 0, 1 << 16, False, type, &actual, &format, &count,
                                    &after, &data);
  const bool failed = take_error();
  std::optional<std::string> out;
  if (rc == Success && !failed && actual != None && format == 8) {
    out.emplace(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return out;
}

std::optional<std::string> Connection::window_name(WindowId window) const {
  if (auto name = bytes_property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"))) {
    return unicode::to_utf8_lossy(*name);
  }
  if (auto name = bytes_property(window, XA_WM_NAME, XA_STRING)) return latin1_to_utf8(*name);
  // Other encodings (compound text) are taken as UTF-8 where they are valid.
  if (auto name = bytes_property(window, XA_WM_NAME, AnyPropertyType)) return unicode::to_utf8_lossy(*name);
  return std::nullopt;
}

std::optional<std::string> Connection::utf8_property(WindowId window, const char* property) const {
  auto bytes = bytes_property(window, atom(property), atom("UTF8_STRING"));
  if (!bytes) return std::nullopt;
  return unicode::to_utf8_lossy(*bytes);
}

std::optional<std::pair<std::string, std::string>> Connection::window_class(WindowId window) const {
  auto raw = bytes_property(window, XA_WM_CLASS, XA_STRING);
  if (!raw) return std::nullopt;
  // Two NUL-terminated strings: instance, then class.
  const std::size_t first = raw->find('\0');
  std::string instance = raw->substr(0, first);
  std::string klass;
  if (first != std::string::npos) {
    klass = raw->substr(first + 1);
    if (const auto end = klass.find('\0'); end != std::string::npos) klass.resize(end);
  }
  return std::pair{latin1_to_utf8(instance), latin1_to_utf8(klass)};
}

std::vector<WindowId> Connection::mapped_top_levels() const {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<WindowId> out;
  take_error();
  const int listed = XQueryTree(display_, root(), &root_return, &parent, &children, &count);
  const bool failed = take_error();
  if (listed && !failed) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      const int read = XGetWindowAttributes(display_, children[i], &attributes);
      const bool gone = take_error();
      if (read && !gone && attributes.map_state == IsViewable && attributes.c_class == InputOutput) {
        out.push_back(children[i]);
      }
    }
  }
  if (children) XFree(children);
  return out;
}

}  // namespace talvex::platform::x11

namespace talvex::platform::x11 {
namespace {

struct Attributes {
  MonitorFrame outer;
  int width = 0;
  int height = 0;
  bool viewable = false;
  bool override_redirect = false;
  bool input_output = false;
};

std::optional<Attributes> attributes_of(const Connection& c, WindowId window) {
  XWindowAttributes a{};
  c.take_error();
  const int read = XGetWindowAttributes(c.display(), window, &a);
  if (c.take_error() || !read) return std::nullopt;
  Attributes out;
  out.outer = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
  out.width = a.width;
  out.height = a.height;
  out.viewable = a.map_state == IsViewable;
  out.override_redirect = a.override_redirect != 0;
  out.input_output = a.c_class == InputOutput;
  return out;
}

// Children bottom to top and the parent; none when the window is gone.
std::optional<std::pair<std::vector<WindowId>, WindowId>> tree_of(const Connection& c, WindowId window) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  c.take_error();
  const int listed = XQueryTree(c.display(), window, &root_return, &parent, &children, &count);
  const bool failed = c.take_error();
  std::optional<std::pair<std::vector<WindowId>, WindowId>> out;
  if (listed && !failed) out.emplace(std::vector<WindowId>(children, children + count), parent);
  if (children) XFree(children);
  return out;
}

// The ancestor of `window` that is a child of the root (itself when it is one).
std::optional<WindowId> root_child_of(const Connection& c, WindowId window) {
  for (int depth = 0; depth < 32; ++depth) {
    const auto tree = tree_of(c, window);
    if (!tree) return std::nullopt;
    if (tree->second == c.root()) return window;
    if (tree->second == 0) return std::nullopt;
    window = tree->second;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> Connection::window_pid(WindowId window) const {
  const auto pids = longs(window, "_NET_WM_PID");
  if (!pids || pids->empty() || pids->front() == 0 || pids->front() > 0x7fffffffUL) return std::nullopt;
  return static_cast<std::int32_t>(pids->front());
}

std::vector<unsigned long> Connection::atoms(WindowId window, const char* property) const {
  return longs(window, property).value_or(std::vector<unsigned long>{});
}

bool Connection::has_atom(const std::vector<unsigned long>& list, const char* name) const {
  return std::find(list.begin(), list.end(), atom(name)) != list.end();
}

std::optional<double> Connection::window_opacity(WindowId window) const {
  const auto value = longs(window, "_NET_WM_WINDOW_OPACITY");
  if (!value || value->empty()) return std::nullopt;
  // A 32-bit cardinal: 0xffffffff is opaque.
  return static_cast<double>(value->front() & 0xffffffffUL) / 4294967295.0;
}

bool Connection::exists(WindowId window) const { return attributes_of(*this, window).has_value(); }

TopLevels Connection::stacked_top_levels() const {
  TopLevels out;
  auto clients = longs(root(), "_NET_CLIENT_LIST_STACKING");
  if (!clients) clients = longs(root(), "_NET_CLIENT_LIST");
  const auto tree = tree_of(*this, root());
  if (!tree) return out;
  const std::vector<WindowId>& children = tree->first;
  out.window_manager = clients.has_value();
  std::map<WindowId, WindowId> client_of_frame;
  if (clients) {
    for (const WindowId client : *clients) {
      if (const auto frame = root_child_of(*this, client)) client_of_frame.try_emplace(*frame, client);
    }
  }
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    const WindowId child = *it;
    const auto frame = attributes_of(*this, child);
    if (!frame) continue;  // gone
    TopLevel t;
    t.frame = child;
    t.bounds = frame->outer;
    const auto managed = client_of_frame.find(child);
    if (managed != client_of_frame.end()) {
      t.id = managed->second;
      t.managed = true;
      const auto client = t.id == child ? frame : attributes_of(*this, t.id);
      if (!client) continue;
      t.client_width = client->width;
      t.client_height = client->height;
      t.viewable = client->viewable;
      if (t.id == child) {
        // Not reparented: the decorations the window manager draws lie around it.
        if (const auto e = longs(t.id, "_NET_FRAME_EXTENTS"); e && e->size() == 4) {
          const auto left = static_cast<int>((*e)[0]), right = static_cast<int>((*e)[1]);
          const auto top = static_cast<int>((*e)[2]), bottom = static_cast<int>((*e)[3]);
          t.bounds = {t.bounds.x - left, t.bounds.y - top, t.bounds.width + left + right, t.bounds.height + top + bottom};
        }
      }
    } else {
      if (!frame->viewable || !frame->input_output) continue;
      // Under a window manager only its own clients and override-redirect windows count.
      if (out.window_manager && !frame->override_redirect) continue;
      t.id = child;
      t.client_width = frame->width;
      t.client_height = frame->height;
      t.viewable = true;
      t.override_redirect = frame->override_redirect;
    }
    out.windows.push_back(t);
  }
  return out;
}

}  // namespace talvex::platform::x11
