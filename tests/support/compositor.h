#pragma once
// A compositing manager on the test's display when TALVEX_TEST_COMPOSITOR
// names one (xcompmgr, picom): started for the test, and stopped after it,
// once it owns the screen's _NET_WM_CM_S<n> selection, as a desktop's does.
// Without the variable nothing starts. Include after the test framework
// (Xlib's macros clash with it).

#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/child_process.h"
#include "support/program_run.h"

namespace talvex::testing {

inline bool composited(Display* x) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

class TestCompositor {
 public:
  TestCompositor() = default;
  TestCompositor(const TestCompositor&) = delete;
  TestCompositor& operator=(const TestCompositor&) = delete;
  ~TestCompositor() { stop(); }

  // Starts the one asked for; the error text when it cannot.
  std::optional<std::string> start(Display* x) {
    const char* wanted = std::getenv("TALVEX_TEST_COMPOSITOR");
    if (!wanted || !*wanted || composited(x)) return std::nullopt;
    platform::Command command{wanted};
    command.stdin_mode = command.stdout_mode = command.stderr_mode = platform::Stdio::Null;
    auto started = platform::ChildProcess::spawn(command);
    if (!started.ok()) return std::string(wanted) + ": " + started.error();
    child_ = std::move(*started);
    if (!eventually([&] { return composited(x); }, std::chrono::seconds(20))) {
      return std::string(wanted) + " never took the screen";
    }
    return std::nullopt;
  }

  void stop() { (void)end_child(child_); }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
};

}  // namespace talvex::testing
