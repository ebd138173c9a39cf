#pragma once
// What the application needs from whatever shows it: a main loop it can wake
// from any thread, and a place to mirror windows and deliver page events.
// The headless backend records everything; a web-view backend shows it.

#include <chrono>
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
  // Runs `work` on the main thread after `delay` through the loop's own
  // timers, so no other thread wakes for it; callable from any thread.
  // False when the loop has none (the caller then times it elsewhere).
  virtual bool run_after(std::chrono::milliseconds /*delay*/, std::function<void()>& /*work*/) { return false; }

  // Hands SIGINT and SIGTERM to `on_signal` on the main thread, through the
  // loop itself, so no worker ever has to be free to see them.
  virtual void watch_termination_signals(std::function<void(int)> on_signal) = 0;

  // True when window changes must be made on the main thread (a toolkit);
  // the application then carries calls from other threads there.
  virtual bool needs_main_thread() const { return false; }
  // Main thread only, when needs_main_thread().
  virtual Status window_changed(const WindowRecord&, WindowChange) { return {}; }
  virtual Status deliver(const Event&) { return {}; }
  // Around the application's start-up on the main thread (its first windows
  // and set-up): what is slow to make may wait until it is over.
  virtual void starting(bool /*begun*/) {}
};

// The default: no display, windows are records; the loop sleeps in poll()
// on a wake descriptor and a signal pipe.
std::unique_ptr<Backend> make_headless_backend();

}  // namespace talvex::runtime
