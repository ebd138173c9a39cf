#include "extensions/sidecar.h"

#include <csignal>
#include <system_error>

#include "common/log.h"

namespace talvex::extensions {
namespace {
constexpr const char* kTarget = "talvex_lib::features::inngest_feature::sidecar";
}  // namespace

SidecarState::SidecarState(std::filesystem::path node, std::filesystem::path script, std::filesystem::path socket)
    : socket_path(std::move(socket)),
      node_path(std::move(node)),
      script_path(std::move(script)),
      client(std::make_shared<ExtensionHostClient>(socket_path)) {}

bool is_running(SidecarState& state) {
  std::lock_guard lock(state.running_mutex);
  return state.running;
}

Status stop_extension_host_sidecar(SidecarState& state) {
  std::lock_guard running(state.running_mutex);
  if (!state.running) return {};
  log::info(kTarget, "Stopping extension host sidecar");
  state.client->disconnect();
  log::info(kTarget, "Disconnected from extension host");

  std::lock_guard slot(state.child_mutex);
  if (auto& child = state.child) {
    (void)child->signal(SIGTERM);
    // Waits at most the grace period, less when the host exits sooner.
    auto exited = child->wait_for(kStopGrace);
    if (!exited.ok()) return fail(std::move(exited).error());
    if (!exited->has_value()) {
      if (auto s = child->kill(); !s.ok()) return fail("Failed to kill process: " + s.error());
      if (auto w = child->wait(); !w.ok()) return fail("Failed to kill process: " + w.error());
    }
    if (auto w = child->wait(); !w.ok()) return fail("Failed to wait for process: " + w.error());
  }
  state.child.reset();
  state.running = false;
  std::error_code ignored;
  std::filesystem::remove(state.socket_path, ignored);
  log::info(kTarget, "Extension host sidecar stopped");
  return {};
}

}  // namespace talvex::extensions
