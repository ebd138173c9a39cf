#pragma once
// Top-level windows of an X display as a test sees them: found by name, and
// where they sit on the screen. Include after the test framework (Xlib's
// macros clash with it).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/wait_until.h"

namespace talvex::testing {

// The last window of that name at most `depth` levels under the root: a
// window manager puts the windows it manages into frames of its own.
inline std::optional<Window> window_named(Display* x, const std::string& wanted, bool shown = false, Window under = 0,
                                          int depth = 3) {
  if (!under) under = DefaultRootWindow(x);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<Window> found;
  if (!XQueryTree(x, under, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name) {
      XWindowAttributes a{};
      if (name == wanted && (!shown || (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable))) {
        found = children[i];
      }
      XFree(name);
    } else if (depth > 1) {
      if (auto inside = window_named(x, wanted, shown, children[i], depth - 1)) found = inside;
    }
  }
  if (children) XFree(children);
  return found;
}

// The last top-level window of that name; only a shown one when `shown`.
inline std::optional<Window> top_level_named(Display* x, const std::string& wanted, bool shown = false) {
  return window_named(x, wanted, shown, 0, 1);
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

// A part of the window on the screen: `left`, `top` from its corner,
// `width` and `height` (0: to its edge), in points of `scale` pixels.
inline XRectangle window_part(Display* x, Window w, int left, int top, int width = 0, int height = 0,
                              int scale = 1) {
  const XRectangle at = frame_on_screen(x, w);
  left *= scale, top *= scale, width *= scale, height *= scale;
  return {static_cast<short>(at.x + left), static_cast<short>(at.y + top),
          static_cast<unsigned short>(width ? width : at.width - left),
          static_cast<unsigned short>(height ? height : at.height - top)};
}

// Waits until the window keeps its place and size for a few looks (it may
// grow in steps).
inline bool comes_to_rest(Display* x, Window w) {
  XRectangle last{};
  int same = 0;
  return wait_until(
      [&] {
        const XRectangle now = frame_on_screen(x, w);
        same = now.x == last.x && now.y == last.y && now.width == last.width && now.height == last.height ? same + 1 : 0;
        last = now;
        return same >= 4;
      },
      std::chrono::seconds(60));
}

// The whole screen as a picture for a person (PPM) named `name`, beside the
// test (TALVEX_TEST_BINARY_DIR).
inline void keep_screen(Display* x, const std::string& name) {
  const int w = DisplayWidth(x, DefaultScreen(x)), h = DisplayHeight(x, DefaultScreen(x));
  XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!image) return;
  const char* dir = std::getenv("TALVEX_TEST_BINARY_DIR");
  std::ofstream out(std::string(dir ? dir : ".") + "/" + name + ".ppm", std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const unsigned long px = XGetPixel(image, col, row);
      const char rgb[3] = {static_cast<char>((px >> 16) & 0xff), static_cast<char>((px >> 8) & 0xff),
                           static_cast<char>(px & 0xff)};
      out.write(rgb, 3);
    }
  }
  XDestroyImage(image);
}

}  // namespace talvex::testing
