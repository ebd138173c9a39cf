#include "app/exit.h"

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "agent/local_agent.h"
#include "common/callback_guard.h"
#include "common/log.h"

namespace talvex::app {
namespace {

constexpr const char* kExitTarget = "talvex_lib";

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kHostStopFloor{1000};

// Runs a stop on a thread of its own and waits for it until the deadline.
// The thread is detached so that a stop stuck past the deadline cannot hold
// up the rest of the exit; it keeps its state alive by reference count. A
// stop that throws is logged and answers `thrown`, so the exit goes on.
template <typename T>
std::optional<T> run_until(std::function<T()> step, Clock::time_point deadline, T thrown) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  try {
    std::thread([promise, step = std::move(step), thrown]() mutable {
      promise->set_value(guard_callback("an exit step", std::move(thrown), step));
    }).detach();
  } catch (const std::system_error& e) {
    log::error(kExitTarget, "no thread for an exit step: {}", e.what());
    return std::nullopt;
  }
  if (future.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

ExitSteps default_exit_steps() {
  ExitSteps steps;
  steps.stop_agent = agent::stop_local_agent;
  steps.stop_sidecar = extensions::stop_extension_host_sidecar;
  return steps;
}

void on_exit_shutdown(runtime::App& app, runtime::RunEvent& event, const ExitSteps& steps) {
  if (event.kind != runtime::RunEventKind::Exit) return;
  const auto deadline = Clock::now() + steps.deadline;

  if (auto agent_state = app.try_state<agent::HexarnLocalState>(); agent_state && steps.stop_agent) {
    const auto done = run_until<bool>(
        [agent_state, stop = steps.stop_agent] {
          stop(*agent_state);
          return true;
        },
        deadline, true);
    if (!done) log::warn(kExitTarget, "Agent tool did not stop within {} ms; exiting anyway", steps.deadline.count());
  }

  if (auto sidecar = app.try_state<extensions::SidecarState>(); sidecar && steps.stop_sidecar) {
    // Even after a stuck agent stop the host gets its grace period and a kill.
    const auto host_deadline = std::max(deadline, Clock::now() + kHostStopFloor);
    const auto result =
        run_until<Status>([sidecar, stop = steps.stop_sidecar] { return stop(*sidecar); }, host_deadline,
                          Status(fail("the stop failed")));
    if (!result) {
      log::warn(kExitTarget, "Extension host did not stop in time; exiting anyway");
    } else if (!result->ok()) {
      log::warn(kExitTarget, "Extension host did not stop cleanly: {}", result->error());
    }
  }
}

void on_exit_shutdown(runtime::App& app, runtime::RunEvent& event) {
  static const ExitSteps steps = default_exit_steps();
  on_exit_shutdown(app, event, steps);
}

}  // namespace talvex::app
