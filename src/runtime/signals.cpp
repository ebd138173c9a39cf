#include "runtime/signals.h"

#include <csignal>
#include <memory>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "common/log.h"
#include "runtime/app.h"

namespace talvex::runtime {
namespace {

void wait_next(const std::shared_ptr<asio::signal_set>& signals, App& app) {
  signals->async_wait([signals, &app](const std::error_code& ec, int number) {
    if (ec) return;
    log::info("talvex_lib", "received signal {}, exiting", number);
    app.exit(0);
    wait_next(signals, app);
  });
}

}  // namespace

void exit_on_termination_signals(App& app) {
  auto signals = std::make_shared<asio::signal_set>(app.tasks().io(), SIGINT, SIGTERM);
  wait_next(signals, app);
}

}  // namespace talvex::runtime
