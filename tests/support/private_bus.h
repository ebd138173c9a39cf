#pragma once
// A private D-Bus message bus for one test binary: dbus-daemon with the
// session configuration, its address read from what it prints. Empty
// address (and `skip` says why) where the daemon cannot be started.
// `display`, when given, is the X display of the services the bus starts.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/child_process.h"

namespace talvex::testing {

// The first line of `fd`, or empty once `limit` passed.
inline std::string read_first_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char c;
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

class PrivateBus {
 public:
  explicit PrivateBus(const std::string& display = {}) {
    platform::Command c("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    c.stdin_mode = c.stderr_mode = platform::Stdio::Null;
    if (!display.empty()) c.set_env("DISPLAY", display);
    auto spawned = platform::ChildProcess::spawn(c);
    if (!spawned.ok()) {
      skip_ = "dbus-daemon: " + spawned.error();
      return;
    }
    daemon_ = std::move(spawned).value();
    platform::Fd out = daemon_->take_stdout();
    address_ = read_first_line(out.get(), std::chrono::seconds(10));
    if (address_.empty()) skip_ = "the private bus gave no address";
  }

  const std::string& address() const { return address_; }
  const std::string& skip() const { return skip_; }

 private:
  std::unique_ptr<platform::ChildProcess> daemon_;
  std::string address_;
  std::string skip_;
};

}  // namespace talvex::testing
