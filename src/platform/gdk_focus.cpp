// The application resigning active, as an X11 desktop tells it: the window
// manager names the active window in the root's _NET_ACTIVE_WINDOW, and a
// change of it from one of our windows to any other means we lost the focus.

#include <unistd.h>

#include <optional>
#include <utility>

#include "common/callback_guard.h"
#include "platform/notifications.h"

// Last: Xlib's macros (Status, None, ...) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#undef Status

namespace talvex::platform {
namespace {

struct FocusWatch {
  GdkDisplay* display = nullptr;
  Atom active = 0;
  Atom pid = 0;
  bool ours = false;  // the active window, as last seen, is one of ours
  std::function<void()> resigned;
};

std::optional<unsigned long> long_property(Display* x, Window window, Atom property, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(x, window, property, 0, 1, False, type, &actual, &format, &count, &rest, &data);
  std::optional<unsigned long> out;
  if (status == Success && actual == type && format == 32 && count == 1 && data) {
    out = *reinterpret_cast<unsigned long*>(data);
  }
  if (data) XFree(data);
  return out;
}

// A window of this process: one GDK made here, or one that says our pid
// (a window of ours made without GDK).
bool is_ours(FocusWatch& w, Window window) {
  if (window == 0) return false;
  if (gdk_x11_window_lookup_for_display(w.display, window)) return true;
  Display* x = GDK_DISPLAY_XDISPLAY(w.display);
  gdk_x11_display_error_trap_push(w.display);
  const auto pid = long_property(x, window, w.pid, XA_CARDINAL);
  gdk_x11_display_error_trap_pop_ignored(w.display);
  return pid && static_cast<pid_t>(*pid) == ::getpid();
}

bool active_is_ours(FocusWatch& w) {
  Display* x = GDK_DISPLAY_XDISPLAY(w.display);
  gdk_x11_display_error_trap_push(w.display);
  const auto active = long_property(x, DefaultRootWindow(x), w.active, XA_WINDOW);
  gdk_x11_display_error_trap_pop_ignored(w.display);
  return active && is_ours(w, *active);
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* event = static_cast<XEvent*>(native);
  auto& w = *static_cast<FocusWatch*>(data);
  if (event->type != PropertyNotify || event->xproperty.atom != w.active) return GDK_FILTER_CONTINUE;
  guard_callback("the active window's change", [&] {
    const bool was = w.ours;
    w.ours = active_is_ours(w);
    if (was && !w.ours) w.resigned();
  });
  return GDK_FILTER_CONTINUE;
}

}  // namespace

bool watch_x11_focus_loss(std::function<void()> resigned) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display) || !resigned) return false;
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return false;
  // Lives as long as the program: the display is never closed before exit.
  auto* watch = new FocusWatch;
  watch->display = display;
  watch->active = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  watch->pid = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_PID");
  watch->resigned = std::move(resigned);
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, &on_root_event, watch);
  watch->ours = active_is_ours(*watch);
  return true;
}

}  // namespace talvex::platform
