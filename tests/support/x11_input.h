#pragma once
// The pointer and the keys of an X display, as a person uses them, through
// XTest. Include after the test framework (Xlib's macros clash with it).

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string>

namespace talvex::testing {

inline void click_at(Display* x, int px, int py) {
  XTestFakeMotionEvent(x, DefaultScreen(x), px, py, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
}

inline void press_key(Display* x, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(x, sym);
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  XFlush(x);
}

// Plain text: letters, digits, spaces and "?".
inline void type_text(Display* x, const std::string& text) {
  const KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
  for (char c : text) {
    const KeySym sym = c == ' ' ? XK_space : c == '?' ? XK_question : static_cast<KeySym>(c);
    const bool shifted = c == '?' || (c >= 'A' && c <= 'Z');
    if (shifted) XTestFakeKeyEvent(x, shift, True, CurrentTime);
    press_key(x, sym);
    if (shifted) XTestFakeKeyEvent(x, shift, False, CurrentTime);
  }
  XFlush(x);
}

// The window, or one inside it, has the keyboard.
inline bool has_focus(Display* x, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  for (Window at = focus; at && at != DefaultRootWindow(x);) {
    if (at == w) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, at, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    at = parent;
  }
  return false;
}

}  // namespace talvex::testing
