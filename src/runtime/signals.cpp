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

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace talvex::runtime
