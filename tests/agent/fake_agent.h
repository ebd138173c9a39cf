#pragma once
// The fake agent tool copied into a temporary data root as bin/hexarn, with
// its scenario and what it recorded, and agent states wired to it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/hexarn_local_state.h"
#include "support/env_path.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace talvex::agent::testing {

using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
  return talvex::testing::wait_until(done, limit);
}

class FakeAgent {
 public:
  explicit FakeAgent(const nlohmann::json& scenario = nlohmann::json::object()) {
    std::filesystem::create_directories(root_.path() / "bin");
    std::filesystem::copy_file(talvex::testing::env_path("TALVEX_FAKE_AGENT"), exe());
    // Installed at the pinned version: a start downloads nothing.
    std::ofstream(root_.path() / "bin" / ".hexarn_version") << "2.20.60";
    set_scenario(scenario);
  }
  std::filesystem::path root() const { return root_.path(); }
  std::filesystem::path exe() const { return root_.path() / "bin" / "hexarn"; }
  void set_scenario(const nlohmann::json& scenario) const {
    std::ofstream(exe().string() + ".scenario.json") << scenario.dump();
  }
  // Every record line the fake finished writing so far: a line still being
  // written (no line feed yet) is left for the next look, and one cut short
  // by a kill (it does not parse) is passed over.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(exe().string() + ".record", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end == start) continue;
      auto record = nlohmann::json::parse(all.substr(start, end - start), nullptr, false);
      if (!record.is_discarded()) out.push_back(std::move(record));
    }
    return out;
  }
  // Starts of the agent itself; the tool's other modes (relay, sign-in,
  // connectors) under their first argument.
  std::vector<nlohmann::json> launches(const std::string& mode = "agent") const {
    std::vector<nlohmann::json> out;
    for (auto& r : with_key("argv")) {
      if (r["argv"].size() > 1 && r["argv"][1] == mode) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> stdin_lines() const {
    std::vector<std::string> out;
    for (const auto& r : with_key("stdin")) out.push_back(r["stdin"].get<std::string>());
    return out;
  }
  std::vector<nlohmann::json> with_key(const std::string& key) const {
    std::vector<nlohmann::json> out;
    for (auto& r : records()) {
      if (r.contains(key)) out.push_back(r);
    }
    return out;
  }

 private:
  talvex::testing::TempDir root_{"talvex-agent"};
};

// An environment reader over a table; names not in it read our own.
inline EnvReader table_env(std::map<std::string, std::optional<std::string>> table) {
  return [table = std::move(table)](const std::string& name) -> std::optional<std::string> {
    if (const auto it = table.find(name); it != table.end()) return it->second;
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
  };
}

// A loopback port of this test run's own. Its socket stays bound (never
// listening) until the run ends: a port closed again at once could be handed
// to another program's server or outgoing connection, even to our own probe
// of it, before the relay under test binds it. Sockets that set SO_REUSEADDR
// or SO_REUSEPORT, as the fake relay's server does, may still bind and
// listen on it; a connection to it is refused until one does.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("free_port: socket: ") + std::strerror(errno));
  const int yes = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("free_port: ") + std::strerror(error));
  }
  return ntohs(addr.sin_port);  // fd deliberately left open
}

inline AgentHost quick_host(std::map<std::string, std::optional<std::string>> env = {}) {
  AgentHost host;
  env.emplace("SHELL", "/nonexistent/talvex-shell");  // no login-shell lookup of node
  host.env = table_env(std::move(env));
  host.settings.readiness_interval = 5ms;
  host.settings.readiness_attempts = 40;
  host.settings.node_candidates = {"/nonexistent/talvex-node"};
  host.settings.node_lookup_limit = 2000ms;
  // Nothing listens there: a download a test did not arrange fails at once.
  host.settings.download_base = "http://127.0.0.1:1/_connectors/cli";
  // Each test's relay on a port of its own, looked at quickly.
  host.settings.relay_port = free_port();
  host.settings.relay_first_look = 5ms;
  host.settings.relay_ready_after = 30ms;
  host.settings.relay_look_interval = 20ms;
  // Only a limit: the watcher goes on as soon as the reader reaches the end.
  host.settings.relay_last_lines_wait = 10s;
  return host;
}

inline std::shared_ptr<HexarnLocalState> state_for(const FakeAgent& fake, AgentHost host = quick_host()) {
  auto state = std::make_shared<HexarnLocalState>(std::move(host));
  state->executable_path->with([&](std::filesystem::path& p) { p = fake.exe(); });
  return state;
}

}  // namespace talvex::agent::testing
