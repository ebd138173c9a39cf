#pragma once
// The extension host's sidecar record: which node program and script, which
// socket, the child-process slot, the socket client and the running flag.
// The set-up step builds it stopped; the exit handler stops it. Starting
// comes with the extension host.
//
// Lock order: running, then child.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "common/result.h"
#include "extensions/host_client.h"
#include "runtime/process.h"

namespace talvex::extensions {

// Between the polite termination and the kill.
inline constexpr std::chrono::milliseconds kStopGrace{500};

struct SidecarState {
  SidecarState(std::filesystem::path node, std::filesystem::path script, std::filesystem::path socket);

  const std::filesystem::path socket_path;
  const std::filesystem::path node_path;
  const std::filesystem::path script_path;

  std::mutex child_mutex;
  std::unique_ptr<runtime::ChildProcess> child;  // guarded by child_mutex

  std::shared_ptr<ExtensionHostClient> client;

  std::mutex running_mutex;
  bool running = false;  // guarded by running_mutex; set by a start, cleared by a successful stop
};

bool is_running(SidecarState& state);

// Stops the host when it is marked running: disconnects the client, sends
// SIGTERM, gives the child kStopGrace to exit, kills it otherwise, reaps it,
// then clears the slot and the flag and removes the socket file. On failure
// the slot and the flag stay as they were.
Status stop_extension_host_sidecar(SidecarState& state);

}  // namespace talvex::extensions
