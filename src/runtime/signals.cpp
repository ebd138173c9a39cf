#include "runtime/signals.h"

#include "common/log.h"
#include "runtime/app.h"

namespace talvex::runtime {

void exit_on_termination_signals(App& app) {
  app.backend().watch_termination_signals([&app](int number) {
    log::info("talvex_lib", "received signal {}, exiting", number);
    app.exit(0);
  });
}

}  // namespace talvex::runtime
