#pragma once
// A window manager on the test's display: openbox, started for the test when
// no manager runs there (with a scratch home, so no one's own settings come
// in), and stopped after it. A manager says it runs on the root window, and
// its check window says it too. Include after the test framework (Xlib's
// macros clash with it).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/child_process.h"
#include "support/program_run.h"

namespace talvex::testing {

// The window named in `w`'s `name` property, or None.
inline Window window_property(Display* x, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = None;
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    if (n == 1 && format == 32) found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return found;
}

inline bool window_manager_running(Display* x) {
  const Window check = window_property(x, DefaultRootWindow(x), "_NET_SUPPORTING_WM_CHECK");
  return check != None && window_property(x, check, "_NET_SUPPORTING_WM_CHECK") == check;
}

// The window the manager says has the keys, or None.
inline Window active_window(Display* x) { return window_property(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW"); }

// Asks the manager to give `w` the keys, as a pager asks.
inline void ask_for_keys(Display* x, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(x);
}

class TestWindowManager {
 public:
  TestWindowManager() = default;
  TestWindowManager(const TestWindowManager&) = delete;
  TestWindowManager& operator=(const TestWindowManager&) = delete;
  ~TestWindowManager() { stop(); }

  // The error text when none runs and none could be started.
  std::optional<std::string> start(Display* x, const std::filesystem::path& home) {
    if (window_manager_running(x)) return std::nullopt;
    std::filesystem::create_directories(home);
    platform::Command command{"openbox", {"--sm-disable"}};
    command.set_env("HOME", home.string()).set_env("XDG_CONFIG_HOME", (home / ".config").string());
    command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::Stdio::Null;
    auto started = platform::ChildProcess::spawn(command);
    if (!started.ok()) return "openbox: " + started.error();
    child_ = std::move(*started);
    if (!eventually([&] { return window_manager_running(x); }, std::chrono::seconds(20))) {
      return "openbox never took the screen";
    }
    return std::nullopt;
  }

  void stop() { (void)end_child(child_); }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

}  // namespace talvex::testing
