#pragma once
// Managed state of the agent tool: one shared record per process. Each field
// is shared on its own so a background job can keep the fields it needs
// after the command that started it has returned. Tasks here are threads,
// so the state's locks are plain mutexes; each is taken and released on its
// own, never two at once except the process slot with one other.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/run_state.h"
#include "common/guarded.h"
#include "runtime/channel.h"

namespace talvex::platform {
class PipeWriter;
class Opener;
std::shared_ptr<Opener> default_opener();
}

namespace talvex::http {
class HttpClient;
}

namespace talvex::agent {

class AgentJobRegistry;
struct AgentProcess;
struct RelayProcess;

// A chat-turn event on its way to the page ({event, data, runId}); the two
// events the program makes itself have no run id.
struct AgentStreamEvent {
  std::string event;
  std::string data;
  std::optional<std::string> run_id;
  bool operator==(const AgentStreamEvent&) const = default;
};

// The agent sign-in: endpoint and token, stored trimmed.
struct AgentLogin {
  std::string endpoint;
  std::string token;
};

// The program found listening on the relay's port.
struct PortOwner {
  std::uint32_t pid = 0;
  std::string command;
  bool operator==(const PortOwner&) const = default;
};

struct RelayStatus {
  // "not_started", "starting", "serving", "port_in_use" or "exited".
  std::string state = "not_started";
  std::optional<std::string> message;
  std::optional<PortOwner> owner;
};

// Reads one variable of our environment; tests replace it.
using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;
EnvReader process_env_reader();

// Starts a reader of a child's stream: `run` returns when the stream ends,
// `cancel` makes it end early (at exit). The default runs it as a service.
using ReaderLauncher =
    std::function<void(const std::string& name, std::function<void()> run, std::function<void()> cancel)>;

// The download host's agent tool folder (a build setting, or
// TALVEX_AGENT_DOWNLOAD_BASE from the environment), and this
// machine's tag there ("linux_amd64", "linux_arm64").
std::string default_download_base();
std::string default_platform_tag();

// Sleeps the calling thread.
std::function<void(std::chrono::milliseconds)> sleeping_pause();

// The browser extension's id and its store page's address before the id
// (build settings).
std::string default_extension_id();
std::string default_extension_store_address();

// The source tree recorded at build time, where development builds find
// the connector runner script (a build setting).
std::filesystem::path default_connector_source_dir();

// Settings of the agent's start; tests shorten them.
struct AgentSettings {
  std::chrono::milliseconds readiness_interval{50};
  int readiness_attempts = 200;
  // How the wait before each readiness look is spent; empty sleeps the
  // thread (tests hold the looks until the child listens).
  std::function<void(std::chrono::milliseconds)> readiness_sleep;
  // Bounds each readiness request, so one hung request cannot stall the start.
  std::chrono::milliseconds readiness_request_timeout{1000};
  // Where `node` is looked for before asking the login shell.
  std::vector<std::filesystem::path> node_candidates{"/usr/local/bin/node", "/opt/homebrew/bin/node",
                                                     "/usr/bin/node"};
  std::chrono::milliseconds node_lookup_limit{5000};
  // How long a stop waits for the killed child's reader to finish.
  std::chrono::milliseconds reader_finish_limit{5000};
  // An idle restart waits at most this many intervals for turns and jobs.
  int idle_wait_attempts = 600;
  std::chrono::milliseconds idle_wait_interval{500};
  // Where the agent tool is downloaded from: https, or plain http to
  // loopback only; and the tag of this machine's build on the host.
  std::string download_base = default_download_base();
  std::string platform_tag = default_platform_tag();
  std::chrono::milliseconds download_connect_limit{30000};
  // A download slower than this many bytes a second for that long fails.
  long download_low_speed_bytes = 1024;
  std::chrono::seconds download_low_speed_time{60};
  // The browser relay: its port (the agent and the pairing string follow
  // it), when its watcher looks, and the browser extension it pairs with.
  std::uint16_t relay_port = 18792;
  std::chrono::milliseconds relay_first_look{100};
  std::chrono::milliseconds relay_ready_after{1500};
  std::chrono::milliseconds relay_look_interval{5000};
  std::chrono::milliseconds relay_last_lines_wait{100};
  std::string extension_id = default_extension_id();
  std::string extension_store_address = default_extension_store_address();
  // Connectors: the tool's action is bounded; the sync's update and each
  // install too, since the automatic start waits for the sync.
  std::chrono::milliseconds connector_exec_limit{20000};
  std::chrono::milliseconds connector_sync_step_limit{600000};
  std::filesystem::path connector_source_dir = default_connector_source_dir();
};

// What the agent code needs of the program around it.
struct AgentHost {
  EnvReader env = process_env_reader();
  // Set once the program's services run; until then (tools, tests) a
  // reader gets a thread of its own that ends with the stream.
  std::shared_ptr<Guarded<ReaderLauncher>> launch_reader = std::make_shared<Guarded<ReaderLauncher>>();
  AgentSettings settings;
  // Shows a job's file to the user.
  std::shared_ptr<platform::Opener> opener = platform::default_opener();
  // Waits one interval between an idle restart's checks; tests count the
  // waits instead of timing them.
  std::function<void(std::chrono::milliseconds)> pause = sleeping_pause();
};

template <typename T>
using Shared = std::shared_ptr<Guarded<T>>;

template <typename T>
Shared<T> make_shared_slot(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

using TurnSender = runtime::Sender<AgentStreamEvent>;

struct HexarnLocalState {
  HexarnLocalState();
  explicit HexarnLocalState(AgentHost host, std::chrono::milliseconds turn_stop_grace = std::chrono::seconds(10));
  ~HexarnLocalState();
  HexarnLocalState(const HexarnLocalState&) = delete;
  HexarnLocalState& operator=(const HexarnLocalState&) = delete;

  Shared<std::shared_ptr<AgentProcess>> process = make_shared_slot<std::shared_ptr<AgentProcess>>();
  Shared<AgentRunState> status = make_shared_slot(AgentRunState::Stopped);
  Shared<std::optional<std::string>> last_error = make_shared_slot<std::optional<std::string>>();
  Shared<std::filesystem::path> executable_path = make_shared_slot<std::filesystem::path>();
  Shared<std::uint16_t> http_port = make_shared_slot<std::uint16_t>(0);
  std::shared_ptr<http::HttpClient> http_client;
  Shared<std::shared_ptr<platform::PipeWriter>> stdin_slot = make_shared_slot<std::shared_ptr<platform::PipeWriter>>();
  Shared<std::optional<TurnSender>> active_turn = make_shared_slot<std::optional<TurnSender>>();
  std::shared_ptr<Serializer> turn_lock = std::make_shared<Serializer>();
  std::shared_ptr<std::atomic<std::uint64_t>> turn_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> stop_requested_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<AgentJobRegistry> job_registry;
  Shared<std::optional<std::string>> router_api_key = make_shared_slot<std::optional<std::string>>();
  Shared<std::optional<AgentLogin>> agent_login = make_shared_slot<std::optional<AgentLogin>>();
  Shared<std::vector<std::string>> connector_names = make_shared_slot<std::vector<std::string>>();
  std::shared_ptr<std::atomic<std::uint64_t>> launch_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> active_turn_count = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> last_activity_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  Shared<std::shared_ptr<RelayProcess>> relay_child = make_shared_slot<std::shared_ptr<RelayProcess>>();
  Shared<std::optional<std::string>> relay_token = make_shared_slot<std::optional<std::string>>();
  Shared<RelayStatus> relay_status = make_shared_slot<RelayStatus>();
  std::chrono::milliseconds turn_stop_grace{std::chrono::seconds(10)};

  // Not part of the record the other parts read: how starts are kept apart,
  // and what the agent needs of the program.
  std::shared_ptr<Serializer> start_lock = std::make_shared<Serializer>();
  // Relay starts and stops one at a time, so a stop during a start ends
  // the child that start made.
  std::shared_ptr<Serializer> relay_lock = std::make_shared<Serializer>();
  // Installations one at a time: they share the temporary file.
  std::shared_ptr<Serializer> install_lock = std::make_shared<Serializer>();
  std::shared_ptr<AgentHost> host;
};

}  // namespace talvex::agent
