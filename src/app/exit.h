#pragma once
// The run-event handler: at the final exit event only, stop the agent tool,
// then the extension host, before the process ends. The whole wait is
// bounded: a stop that does not finish by the deadline is logged and left
// behind (children die with us through the parent-death signal).

#include <chrono>
#include <functional>

#include "agent/hexarn_local_state.h"
#include "common/result.h"
#include "extensions/sidecar.h"
#include "runtime/app.h"

namespace talvex::app {

inline constexpr std::chrono::milliseconds kExitDeadline{10000};

struct ExitSteps {
  std::function<void(agent::HexarnLocalState&)> stop_agent;
  std::function<Status(extensions::SidecarState&)> stop_sidecar;
  std::chrono::milliseconds deadline = kExitDeadline;
};

// The real stops: stop_local_agent and stop_extension_host_sidecar.
ExitSteps default_exit_steps();

void on_exit_shutdown(runtime::App& app, runtime::RunEvent& event, const ExitSteps& steps);
void on_exit_shutdown(runtime::App& app, runtime::RunEvent& event);

}  // namespace talvex::app
