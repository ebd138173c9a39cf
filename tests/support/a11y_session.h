#pragma once
// A private Xvfb and D-Bus session whose accessibility bus starts on demand,
// one per test binary, and the GTK window of ours (TALVEX_A11Y_WINDOW) on
// it. `skip` says why where Xvfb, the bus daemon or the launcher is missing.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "support/env_path.h"
#include "support/private_bus.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

namespace talvex::testing {

using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::Command;
using platform::Fd;
using platform::LineReader;
using platform::PipeWriter;
using platform::Stdio;

// Another process's state (the window over the accessibility bus).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return wait_until(done, limit);
}

struct A11ySession {
  std::unique_ptr<testing::Xvfb> x;
  std::unique_ptr<PrivateBus> bus;
  std::string address;
  std::string skip;
};

inline A11ySession& a11y_session() {
  static A11ySession s = [] {
    A11ySession out;
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
      out.skip = "the accessibility bus launcher is not installed";
      return out;
    }
    out.x = std::make_unique<testing::Xvfb>("320x240x24");
    if (out.x->display().empty()) {
      out.skip = "Xvfb is not available";
      return out;
    }
    out.bus = std::make_unique<PrivateBus>(out.x->display());
    out.address = out.bus->address();
    out.skip = out.bus->skip();
    return out;
  }();
  return s;
}

// Our GTK window, its lines read on a thread of its own.
class A11yWindow {
 public:
  explicit A11yWindow(std::vector<std::string> args) {
    Command c(talvex::testing::env_path("TALVEX_A11Y_WINDOW"), std::move(args));
    c.stderr_mode = Stdio::Null;
    c.set_env("DISPLAY", a11y_session().x->display());
    c.set_env("DBUS_SESSION_BUS_ADDRESS", a11y_session().address);
    c.set_env("NO_AT_BRIDGE", "0");
    auto spawned = ChildProcess::spawn(c);
    if (!spawned.ok()) return;
    child_ = std::move(spawned).value();
    stdin_ = std::make_unique<PipeWriter>(child_->take_stdin());
    reader_ = std::make_unique<LineReader>(child_->take_stdout());
    thread_ = std::thread([this] {
      while (auto line = reader_->next()) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(*line));
        cv_.notify_all();
      }
    });
  }
  ~A11yWindow() {
    if (stdin_) stdin_->close();
    if (child_) (void)child_->kill();
    if (reader_) reader_->cancel();
    if (thread_.joinable()) thread_.join();
  }
  int pid() const { return child_ ? child_->pid() : -1; }
  // The first line that begins with `prefix`, less the prefix.
  std::optional<std::string> line_after(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& l : lines_) {
        if (l.starts_with(prefix)) {
          found = l.substr(prefix.size());
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool saw(const std::string& line, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<PipeWriter> stdin_;
  std::unique_ptr<LineReader> reader_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace talvex::testing
