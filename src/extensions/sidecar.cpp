#include "extensions/sidecar.h"

#include <csignal>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "common/log.h"
#include "common/unicode.h"

namespace talvex::extensions {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSidecarProcessTarget = "talvex_lib::features::inngest_feature::sidecar";

// A path exists when its metadata can be read.
bool path_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The parent as a path library without "." components sees it: none for an
// empty path or a root, an empty path for a bare name.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (path.empty() || (path.has_root_path() && path.relative_path().empty())) return std::nullopt;
  return path.parent_path();
}

bool mentions_sidecar(const fs::path& path) {
  return unicode::to_utf8_lossy(path.native()).find("sidecar") != std::string::npos;
}

std::string exit_text(const platform::ExitStatus& status) {
  if (status.code) return std::to_string(*status.code);
  if (status.signal) return "signal " + std::to_string(*status.signal);
  return "unknown";
}

// Logs each line of one output pipe until it ends; invalid UTF-8 is
// replaced, never a reason to stop reading, so the host never blocks on a
// full pipe.
void forward_output(int fd, log::Level level) {
  try {
    std::thread([fd, level] {
      std::string pending;
      char chunk[8192];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
          std::string_view line(pending.data() + start, nl - start);
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          log::write(level, kSidecarProcessTarget, unicode::to_utf8_lossy(line));
        }
        pending.erase(0, start);
      }
      if (!pending.empty()) log::write(level, kSidecarProcessTarget, unicode::to_utf8_lossy(pending));
      ::close(fd);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    log::error(kSidecarProcessTarget, "no thread to forward the extension host's output: {}", e.what());
  }
}

// SIGTERM, the grace period, SIGKILL when still alive, then the reap.
Status end_child(platform::ChildProcess& child) {
  (void)child.signal(SIGTERM);
  TALVEX_TRY_ASSIGN(auto exited, child.wait_for(kStopGrace));
  if (!exited.has_value()) {
    if (auto s = child.kill(); !s.ok()) return fail("Failed to kill process: " + s.error());
    if (auto w = child.wait(); !w.ok()) return fail("Failed to kill process: " + w.error());
  }
  if (auto w = child.wait(); !w.ok()) return fail("Failed to wait for process: " + w.error());
  return {};
}

void remove_socket_file(const fs::path& socket) {
  std::error_code ignored;
  if (path_exists(socket)) fs::remove(socket, ignored);
}

// A start that got as far as the spawn but not to a connection: the host is
// ended again so nothing claims to run.
std::string abandon_start(ExtensionHostSidecar& sidecar, std::string error) {
  std::lock_guard slot(sidecar.child_mutex);
  if (sidecar.child) {
    if (auto s = end_child(*sidecar.child); !s.ok()) {
      log::warn(kSidecarProcessTarget, "Extension host did not end after a failed start: {}", s.error());
    }
  }
  sidecar.child.reset();
  sidecar.running = false;
  remove_socket_file(sidecar.socket_path);
  return error;
}

}  // namespace

ExtensionHostSidecar::ExtensionHostSidecar(fs::path node, fs::path script, fs::path socket, SidecarOptions opts)
    : socket_path(std::move(socket)),
      node_path(std::move(node)),
      script_path(std::move(script)),
      client(std::make_shared<ExtensionHostClient>(socket_path, opts.client)),
      options(std::move(opts)) {}

HostLaunch host_launch(const ExtensionHostSidecar& sidecar) {
  const EnvLookup& env = sidecar.options.env;
  HostLaunch out;
  if (auto dist = parent_of(sidecar.script_path)) {
    if (auto root = parent_of(*dist)) out.extensions_dir = *root / "extensions";
  }
  if (out.extensions_dir.empty()) {
    if (mentions_sidecar(sidecar.script_path)) {
      out.extensions_dir = "extensions";
    } else if (auto socket_dir = parent_of(sidecar.socket_path)) {
      out.extensions_dir = *socket_dir / "extensions";
    } else {
      out.extensions_dir = "extensions";
    }
  }
  out.node_env = env("NODE_ENV").value_or("production");
  out.debug = out.node_env == "development" || mentions_sidecar(sidecar.script_path);

  platform::Command& p = out.process;
  p.program = sidecar.node_path;
  p.args = {sidecar.script_path.string(), "--socket", sidecar.socket_path.string(), "--extensionsDir",
            out.extensions_dir.string()};
  if (out.debug) p.args.push_back("--debug");
  const std::string backend = env("EXTENSION_HOST_BACKEND_URL").value_or("");
  if (!backend.empty()) {
    p.args.push_back("--backendUrl");
    p.args.push_back(backend);
  } else if (!out.debug) {
    p.args.push_back("--loadFromBackend=false");
  }
  p.stdin_mode = platform::Stdio::Null;
  p.stdout_mode = p.stderr_mode = out.debug ? platform::Stdio::Inherit : platform::Stdio::Piped;
  // The host is ended by a stop, never by dropping its handle, and stays in
  // our process group like any helper of ours.
  p.kill_on_drop = false;
  p.own_group = false;
  static const std::pair<const char*, const char*> kDefaults[] = {
      {"NODE_ENV", "production"},
      {"INNGEST_EVENT_KEY", "dev"},
      {"INNGEST_SIGNING_KEY", "dev"},
      {"INNGEST_ENVIRONMENT", "development"},
      {"INNGEST_BASE_URL", "http://127.0.0.1:8288"},
      {"INNGEST_CLIENT_ID", "talvex-desktop-app-client"},
  };
  for (const auto& entry : kDefaults) p.set_env(entry.first, env(entry.first).value_or(entry.second));
  return out;
}

bool is_running(ExtensionHostSidecar& sidecar) {
  std::lock_guard lock(sidecar.running_mutex);
  return sidecar.running;
}

Status start_extension_host_sidecar(ExtensionHostSidecar& sidecar) {
  std::lock_guard running(sidecar.running_mutex);
  if (sidecar.running) {
    log::info(kSidecarProcessTarget, "Extension host already running");
    return {};
  }
  if (!path_exists(sidecar.script_path)) return fail("Extension host script not found: " + sidecar.script_path.string());

  HostLaunch launch = host_launch(sidecar);
  log::write(log::Level::Info, kSidecarProcessTarget, "Starting extension host sidecar",
             {{"node", sidecar.node_path.string()},
              {"script", sidecar.script_path.string()},
              {"socket", sidecar.socket_path.string()},
              {"extensions_dir", launch.extensions_dir.string()},
              {"is_dev", launch.debug ? "true" : "false"}});

  // A socket left from an earlier run would pass for the new host's.
  remove_socket_file(sidecar.socket_path);

  auto spawned = platform::ChildProcess::spawn(launch.process);
  if (!spawned.ok()) {
    return fail("Failed to spawn extension host: " + std::string(platform::without_os_error(spawned.error())));
  }
  std::unique_ptr<platform::ChildProcess> child = std::move(*spawned);
  if (!launch.debug) {
    forward_output(child->take_stdout().release(), log::Level::Info);
    forward_output(child->take_stderr().release(), log::Level::Error);
  }
  {
    std::lock_guard slot(sidecar.child_mutex);
    sidecar.child = std::move(child);
  }
  sidecar.running = true;

  // The host binds its socket before it listens, so a refusal right after
  // the file appears is not final: it counts as one more check.
  std::optional<std::string> refused;
  bool ready = false, connected = false;
  for (int attempt = 0; attempt < kSocketPolls; ++attempt) {
    if (path_exists(sidecar.socket_path)) {
      if (!ready) log::write(log::Level::Debug, kSidecarProcessTarget, "Socket ready", {{"attempt", std::to_string(attempt)}});
      ready = true;
      auto c = sidecar.client->connect();
      if (c.ok()) {
        connected = true;
        break;
      }
      refused = c.error();
    }
    std::optional<std::string> failure;
    {
      std::lock_guard slot(sidecar.child_mutex);
      if (sidecar.child) {
        auto exited = sidecar.child->try_wait();
        if (!exited.ok()) {
          failure = "Failed to check process status: " + exited.error();
        } else if (exited->has_value()) {
          failure = "Extension host exited with status: " + exit_text(**exited);
        }
      }
    }
    if (failure) return fail(abandon_start(sidecar, std::move(*failure)));
    if (attempt + 1 == kSocketPolls) break;
    if (sidecar.options.poll_sleep) {
      sidecar.options.poll_sleep(attempt);
    } else {
      std::this_thread::sleep_for(kSocketPollPeriod);
    }
  }
  if (!connected) return fail(abandon_start(sidecar, refused.value_or("Timeout waiting for extension host socket")));
  log::info(kSidecarProcessTarget, "Extension host sidecar started successfully");
  return {};
}

Status stop_extension_host_sidecar(ExtensionHostSidecar& sidecar) {
  std::lock_guard running(sidecar.running_mutex);
  if (!sidecar.running) return {};
  log::info(kSidecarProcessTarget, "Stopping extension host sidecar");
  sidecar.client->disconnect();

  std::lock_guard slot(sidecar.child_mutex);
  if (sidecar.child) TALVEX_TRY(end_child(*sidecar.child));
  sidecar.child.reset();
  sidecar.running = false;
  remove_socket_file(sidecar.socket_path);
  log::info(kSidecarProcessTarget, "Extension host sidecar stopped");
  return {};
}

}  // namespace talvex::extensions
