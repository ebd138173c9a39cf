#pragma once
// The stand-in extension host (tests/fixtures/extension-host/host.js) in a
// resource folder of its own: a short path, so the socket address fits, and
// without "sidecar" in it, which would turn on debug mode.

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "extensions/sidecar.h"
#include "support/env_path.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace talvex::extensions::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20000ms) {
  return talvex::testing::wait_until(done, limit);
}

inline fs::path real_node() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

// True when the process has ended (it is not reaped here).
inline bool has_exited(int pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

// True when a connection to the socket is accepted (and closed again).
inline bool accepts(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class HostFolder {
 public:
  HostFolder() {
    fs::create_directories(script.parent_path());
    fs::create_directories(node.parent_path());
    if (const fs::path real = real_node(); !real.empty()) fs::create_symlink(real, node);
  }

  bool have_node() const { return fs::exists(node); }

  // The host script: the fixture under a mode and extra variables.
  void use_mode(const std::string& mode, const std::map<std::string, std::string>& env = {}) {
    // A host that never binds has nothing to wait for between checks.
    wait_in_polls = mode != "nobind";
    std::ofstream out(script, std::ios::trunc);
    out << "process.env.TALVEX_TEST_HOST_MODE = " << nlohmann::json(mode).dump() << ";\n";
    out << "process.env.TALVEX_TEST_HOST_RECORD = " << nlohmann::json(record.string()).dump() << ";\n";
    for (const auto& [key, value] : env) {
      out << "process.env[" << nlohmann::json(key).dump() << "] = " << nlohmann::json(value).dump() << ";\n";
    }
    out << "require(" << nlohmann::json(talvex::testing::env_path("TALVEX_EXTENSION_HOST_FIXTURE")).dump() << ");\n";
  }

  // The recording: one object per line.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<nlohmann::json> launches() const { return with_key("argv"); }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : with_key("body")) out.push_back(nlohmann::json::parse(r["body"].get<std::string>()));
    return out;
  }

  // A sidecar whose socket checks wait for the host instead of sleeping:
  // until its socket exists or it has ended. `sleeps` counts the waits.
  std::shared_ptr<ExtensionHostSidecar> sidecar(SidecarOptions options = {}) {
    auto holder = std::make_shared<std::weak_ptr<ExtensionHostSidecar>>();
    if (!options.poll_sleep) {
      options.poll_sleep = [this, holder](int) {
        ++sleeps;
        auto s = holder->lock();
        if (!s) return;
        int pid = -1;
        {
          std::lock_guard slot(s->child_mutex);
          if (s->child) pid = s->child->pid();
        }
        child_pid = pid;
        if (!wait_in_polls) return;
        eventually([&] { return accepts(socket) || pid < 0 || has_exited(pid); });
      };
    }
    auto s = std::make_shared<ExtensionHostSidecar>(node, script, socket, std::move(options));
    *holder = s;
    return s;
  }

  talvex::testing::TempDir temp{"tvx-eh"};
  const fs::path root = temp.path();
  const fs::path resources = root / "res";
  const fs::path script = resources / "extension-host" / "dist" / "index.js";
  const fs::path node = resources / "node" / "bin" / "node";
  const fs::path record = root / "record.jsonl";
  const fs::path socket = root / "extension-host.sock";
  std::atomic<int> sleeps{0};
  std::atomic<bool> wait_in_polls{true};
  std::atomic<int> child_pid{-1};  // as the last wait between checks saw it

 private:
  std::vector<nlohmann::json> with_key(const char* key) const {
    std::vector<nlohmann::json> out;
    for (auto& r : records()) {
      if (r.contains(key)) out.push_back(std::move(r));
    }
    return out;
  }
};

// A test on the stand-in host: skipped without node; the sidecar it made is
// stopped when it ends.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host_.have_node()) {
      GTEST_SKIP() << "no node program";
    }
  }
  void TearDown() override {
    if (sidecar_) {
      EXPECT_TRUE(stop_extension_host_sidecar(*sidecar_).ok());
    }
  }

  HostFolder host_;
  std::shared_ptr<ExtensionHostSidecar> sidecar_;
};

}  // namespace talvex::extensions::test
