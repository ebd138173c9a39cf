#pragma once
// Top-level windows of an X display as a test sees them: found by name, and
// where they sit on the screen. Include after the test framework (Xlib's
// macros clash with it).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <optional>
#include <string>

namespace talvex::testing {

// The last top-level window of that name; only a shown one when `shown`.
inline std::optional<Window> top_level_named(Display* x, const std::string& wanted, bool shown = false) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<Window> found;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name) {
      XWindowAttributes a{};
      if (name == wanted && (!shown || (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable))) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// How many shown top-level windows, `except` aside, the window manager
// leaves alone: menus and tooltips.
inline std::size_t shown_popups(Display* x, Window except = 0) {
  std::size_t n = 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return n;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (children[i] != except && XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable &&
        a.override_redirect) {
      ++n;
    }
  }
  if (children) XFree(children);
  return n;
}

// The window's place and size on the screen.
inline XRectangle frame_on_screen(Display* x, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(x, w, &a);
  Window child = 0;
  int rx = 0, ry = 0;
  XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  return {static_cast<short>(rx), static_cast<short>(ry), static_cast<unsigned short>(a.width),
          static_cast<unsigned short>(a.height)};
}

}  // namespace talvex::testing
