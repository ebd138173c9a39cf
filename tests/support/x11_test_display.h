#pragma once
// The X display a journey test drives, or why the test skips. Include after
// the test framework (Xlib's macros clash with it).

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <string>

namespace talvex::testing {

struct TestDisplay {
  Display* x = nullptr;  // null when it cannot be used
  std::string skip;      // why, then
};

inline TestDisplay open_test_display(bool need_xtest = true) {
  const char* name = std::getenv("DISPLAY");
  TestDisplay out;
  if (!name || !*name || !(out.x = XOpenDisplay(nullptr))) return {nullptr, "no X display"};
  int event = 0, error = 0, major = 0, minor = 0;
  if (need_xtest && !XTestQueryExtension(out.x, &event, &error, &major, &minor)) {
    XCloseDisplay(out.x);
    return {nullptr, "no XTest"};
  }
  // Windows come and go while the program starts: one that went between a
  // look at the tree and a look at it is no failure (Xlib's own handler
  // would end the test).
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return out;
}

}  // namespace talvex::testing
