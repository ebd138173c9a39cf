#pragma once
// The extension host's sidecar: which node program and script, which
// socket, the child-process slot, the socket client and the running flag.
// The set-up step builds it stopped; a start spawns the host and connects,
// a stop (or the exit handler) ends it.
//
// Lock order: running, then child, then the client's own. Tasks are
// threads here, so the locks held across the start's waits are plain
// mutexes: a waiter is a parked task.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "common/result.h"
#include "extensions/extension_dirs.h"
#include "extensions/host_client.h"
#include "extensions/inngest_state.h"
#include "platform/child_process.h"

namespace talvex::extensions {

// Between the polite termination and the kill.
inline constexpr std::chrono::milliseconds kStopGrace{500};
inline constexpr int kSocketPolls = 50;
inline constexpr std::chrono::milliseconds kSocketPollPeriod{100};

struct SidecarOptions {
  EnvLookup env = process_environment();
  // Called between two socket checks with the index of the check that
  // failed; sleeps kSocketPollPeriod by default.
  std::function<void(int attempt)> poll_sleep;
  HostClientOptions client;
};

struct ExtensionHostSidecar {
  ExtensionHostSidecar(std::filesystem::path node, std::filesystem::path script, std::filesystem::path socket,
                       SidecarOptions options = {});

  const std::filesystem::path socket_path;
  const std::filesystem::path node_path;
  const std::filesystem::path script_path;

  std::mutex child_mutex;
  std::unique_ptr<platform::ChildProcess> child;  // guarded by child_mutex

  std::shared_ptr<ExtensionHostClient> client;

  std::mutex running_mutex;
  bool running = false;  // guarded by running_mutex; set by a start, cleared by a stop

  const SidecarOptions options;
};

// What a start passes to the host, derived from the paths and the
// environment at each start.
struct HostLaunch {
  std::filesystem::path extensions_dir;
  std::string node_env;
  bool debug = false;
  platform::Command process;
};
HostLaunch host_launch(const ExtensionHostSidecar& sidecar);

bool is_running(ExtensionHostSidecar& sidecar);

// Spawns the host unless it runs, waits for its socket and connects. A
// start that fails after the spawn ends the child again and leaves the
// sidecar stopped, so the next start spawns afresh.
Status start_extension_host_sidecar(ExtensionHostSidecar& sidecar);

// Stops the host when it is marked running: disconnects the client, sends
// SIGTERM, gives the child kStopGrace to exit, kills it otherwise, reaps it,
// then clears the slot and the flag and removes the socket file. On failure
// the slot and the flag stay as they were.
Status stop_extension_host_sidecar(ExtensionHostSidecar& sidecar);

}  // namespace talvex::extensions
