#pragma once
// What the application needs from whatever shows it: a main loop it can wake
// from any thread, and a place to mirror windows and deliver page events.
// The headless backend records everything; a web-view backend shows it.

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "runtime/events.h"
#include "runtime/window.h"

namespace talvex::runtime {

class App;

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by the application that owns the backend, before it runs:
  // a backend with pages hands their calls to `App::invoke`.
  virtual void attach(App&) {}

  // Runs the main loop on the calling thread: calls `drain` whenever woken,
  // and returns once `should_stop` is true after a drain.
  virtual void run(const std::function<void()>& drain, const std::function<bool()>& should_stop) = 0;
  // Makes `run` call `drain` soon; callable from any thread.
  virtual void wake() = 0;

  virtual Status window_changed(const WindowRecord&, WindowChange) { return {}; }
  virtual Status deliver(const Event&) { return {}; }
};

// The default: no display, windows are records, a condition variable wakes
// the loop.
std::unique_ptr<Backend> make_headless_backend();

}  // namespace talvex::runtime
