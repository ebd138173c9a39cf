#pragma once
// SIGINT and SIGTERM become an exit request through the orderly exit path,
// so children are stopped before the process ends. The main loop sees the
// signals itself, so a busy worker pool cannot keep the program running.

#include <signal.h>

namespace talvex::runtime {

class App;

// Call once on the main thread, before the loop runs.
void exit_on_termination_signals(App& app);

// SIGINT and SIGTERM, the signals that ask us to exit.
sigset_t termination_signals();

// While alive, the calling thread blocks SIGINT and SIGTERM, and so does
// every thread it starts: the runtime starts its threads under one, so the
// kernel hands those signals to the main thread, whose loop waits for them.
// (A thread parked in a sanitizer's sleep would otherwise swallow them.)
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked();
  ~TerminationSignalsBlocked();
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace talvex::runtime
