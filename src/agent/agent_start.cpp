#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent/agent_env.h"
#include "http/client.h"
#include "agent/jobs.h"
#include "agent/local_agent.h"
#include "agent/relay.h"
#include "agent/stdio_protocol.h"
#include "common/log.h"

namespace talvex::agent {
namespace fs = std::filesystem;
namespace {

constexpr const char* kAgentStartTarget = "talvex_lib::features::hexarn_local_feature";
constexpr std::uint16_t kFallbackPort = 18080;

std::uint16_t choose_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kFallbackPort;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  std::uint16_t port = kFallbackPort;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

void set_status(HexarnLocalState& state, AgentRunState value) {
  state.status->with([&](AgentRunState& s) { s = value; });
}

void set_last_error(HexarnLocalState& state, std::optional<std::string> value) {
  state.last_error->with([&](std::optional<std::string>& e) { e = std::move(value); });
}

void spawn_failed(HexarnLocalState& state, const std::string& error) {
  log::error(kAgentStartTarget, "[hexarn-local] spawn failed: {}", error);
  set_status(state, AgentRunState::Error);
  set_last_error(state, "Spawn failed: " + error);
}

// A child left in the slot by an earlier start has ended its output (or
// never became ready); it is ended before the next one starts, after its
// reader is done, so that reader cannot touch the new child's state.
void retire_previous(HexarnLocalState& state) {
  auto previous = state.process->with([](std::shared_ptr<AgentProcess>& slot) { return std::exchange(slot, {}); });
  if (!previous) return;
  if (previous->child) (void)previous->child->kill();
  if (previous->reader_done) (void)previous->reader_done->wait_for(state.host->settings.reader_finish_limit);
}

void start_line_reader(HexarnLocalState& state, const std::string& stream, platform::Fd fd,
                       std::function<void(platform::LineReader&)> body, std::shared_ptr<runtime::StopSignal> done) {
  auto reader = std::make_shared<platform::LineReader>(std::move(fd));
  const std::string name = "hexarn-" + stream;
  launch_reader(
      state, name,
      [reader, body = std::move(body), done] {
        body(*reader);
        if (done) done->raise();
      },
      [reader] { reader->cancel(); });
}

// Starts the agent child with the transport's environment; counts it, or
// records the failure and answers none.
std::shared_ptr<AgentProcess> start_child(HexarnLocalState& state, Transport transport,
                                          std::vector<std::string> args) {
  const fs::path exe = state.executable_path->get();
  platform::Command command(exe, std::move(args));
  // The HTTP child reads nothing from us: it keeps our standard input.
  if (transport == Transport::Http) command.stdin_mode = platform::Stdio::Inherit;
  apply_env_pairs(command, agent_child_env(state, transport, exe));
  auto started = platform::ChildProcess::spawn(command);
  if (!started.ok()) {
    spawn_failed(state, started.error());
    return nullptr;
  }
  state.launch_count->fetch_add(1);
  auto process = std::make_shared<AgentProcess>();
  process->child = std::move(started).value();
  return process;
}

void spawn_stdio(HexarnLocalState& state) {
  set_status(state, AgentRunState::Starting);
  set_last_error(state, std::nullopt);
  log::info(kAgentStartTarget, "[hexarn-local] spawning hexarn agent stdio");
  auto process = start_child(state, Transport::Stdio, {"agent", "stdio"});
  if (!process) return;
  process->reader_done = std::make_shared<runtime::StopSignal>();
  start_line_reader(state, "stderr", process->child->take_stderr(), forward_stdio_agent_stderr, nullptr);
  auto writer = std::make_shared<platform::PipeWriter>(process->child->take_stdin());
  state.stdin_slot->with([&](std::shared_ptr<platform::PipeWriter>& slot) { slot = std::move(writer); });
  start_line_reader(
      state, "stdout", process->child->take_stdout(),
      [fields = stdio_reader_fields(state)](platform::LineReader& reader) { read_stdio_agent_events(reader, fields); },
      process->reader_done);
  state.process->with([&](std::shared_ptr<AgentProcess>& slot) { slot = process; });
  set_status(state, AgentRunState::Running);
  log::info(kAgentStartTarget, "[hexarn-local] stdio transport ready");
}

bool still_ours(HexarnLocalState& state, const std::shared_ptr<AgentProcess>& process) {
  return state.process->with([&](std::shared_ptr<AgentProcess>& slot) { return slot == process; });
}

void spawn_http(HexarnLocalState& state) {
  const std::uint16_t port = choose_port();
  state.http_port->with([&](std::uint16_t& p) { p = port; });
  set_status(state, AgentRunState::Starting);
  set_last_error(state, std::nullopt);
  log::info(kAgentStartTarget, "[hexarn-local] spawning hexarn agent serve on port {}", port);
  auto process = start_child(state, Transport::Http, {"agent", "serve", "--port", std::to_string(port)});
  if (!process) return;
  start_line_reader(state, "stdout", process->child->take_stdout(), forward_agent_stdout_log, nullptr);
  start_line_reader(state, "stderr", process->child->take_stderr(), forward_agent_stderr, nullptr);
  state.process->with([&](std::shared_ptr<AgentProcess>& slot) { slot = process; });

  const auto& settings = state.host->settings;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  for (int attempt = 0; attempt < settings.readiness_attempts; ++attempt) {
    if (settings.readiness_sleep) {
      settings.readiness_sleep(settings.readiness_interval);
    } else {
      std::this_thread::sleep_for(settings.readiness_interval);
    }
    // A stop meanwhile took the child: nothing is waiting for it any more.
    if (!still_ours(state, process)) return;
    http::HttpRequest request;
    request.url = url;
    request.timeout = settings.readiness_request_timeout;
    auto response = state.http_client->send(request);
    if (response.ok() && response->status >= 200 && response->status <= 299) {
      log::info(kAgentStartTarget, "[hexarn-local] ready after ~{}ms", attempt * settings.readiness_interval.count());
      set_status(state, AgentRunState::Running);
      log::info(kAgentStartTarget, "[hexarn-local] HTTP transport ready on port {}", port);
      return;
    }
  }
  log::error(kAgentStartTarget, "[hexarn-local] timed out waiting for hexarn to become ready");
  set_status(state, AgentRunState::Error);
  set_last_error(state, "Timeout: hexarn did not start within 10s");
}

}  // namespace

HexarnLocalState::HexarnLocalState() : HexarnLocalState(AgentHost{}) {}

HexarnLocalState::HexarnLocalState(AgentHost agent_host, std::chrono::milliseconds grace)
    : http_client(std::make_shared<http::HttpClient>(http::HttpClient::Options{4, std::chrono::seconds(30)})),
      job_registry(std::make_shared<AgentJobRegistry>()),
      turn_stop_grace(grace),
      host(std::make_shared<AgentHost>(std::move(agent_host))) {}

HexarnLocalState::~HexarnLocalState() = default;

void spawn_local_agent(HexarnLocalState& state) {
  std::lock_guard serial(*state.start_lock);
  const bool active = state.status->with([](AgentRunState& s) { return is_active(s); });
  if (active) {
    log::info(kAgentStartTarget, "[hexarn-local] already running/starting, skip");
    return;
  }
  if (!ensure_agent_binary(state)) return;
  retire_previous(state);
  if (choose_transport(state.host->env) == Transport::Http) {
    spawn_http(state);
  } else {
    spawn_stdio(state);
  }
  start_browser_relay(state);
}

}  // namespace talvex::agent
