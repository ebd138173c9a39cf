#include "runtime/signals.h"

#include <pthread.h>

#include "common/log.h"
#include "runtime/app.h"

namespace talvex::runtime {

void exit_on_termination_signals(App& app) {
  app.backend().watch_termination_signals([&app](int number) {
    log::info("talvex_lib", "received signal {}, exiting", number);
    app.exit(0);
  });
}

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  const sigset_t blocked = termination_signals();
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace talvex::runtime
