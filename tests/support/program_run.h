#pragma once
// The real program started for a journey test: its standard output and error
// gathered into one log as they come, and a stop (TERM, then KILL after 30 s)
// when the test is done. Also what every journey sets up around it: a poll
// for the program's state and the command with the shared environment.

#include <signal.h>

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

namespace talvex::testing {

// Looks again every 50 ms until it holds or the limit passes. The looks keep
// that spacing: the journeys tell a settled screen by looks that agree.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Whether the program's agent download goes to a port nothing listens on, so
// a journey never reaches out.
// Ends a helper program the test started: a TERM, then a kill when it has
// not gone within `grace`. How it ended, when it ended by itself.
inline std::optional<platform::ExitStatus> end_child(std::unique_ptr<platform::ChildProcess>& child,
                                                     std::chrono::seconds grace = std::chrono::seconds(10)) {
  std::optional<platform::ExitStatus> ended;
  if (!child) return ended;
  (void)child->signal(SIGTERM);
  auto status = child->wait_for(grace);
  if (!status.ok() || !status->has_value()) {
    (void)child->kill();
  } else {
    ended = **status;
  }
  child.reset();
  return ended;
}

enum class AgentDownload { Unreachable, Default };

// The real program (TALVEX_BINARY) keeping its data under `data_root`, plain
// and info-level logging, no accessibility bridge. Each test adds its own.
inline platform::Command program_command(const std::filesystem::path& data_root,
                                         AgentDownload agent = AgentDownload::Unreachable) {
  platform::Command command{env_path("TALVEX_BINARY")};
  command.set_env("TALVEX_DATA_ROOT", data_root.string()).set_env("NO_COLOR", "1").set_env("NO_AT_BRIDGE", "1");
  command.set_env("TALVEX_LOG", "info");
  if (agent == AgentDownload::Unreachable) {
    command.set_env("TALVEX_AGENT_DOWNLOAD_BASE", "http://127.0.0.1:1/_connectors/cli");
  }
  return command;
}

class ProgramRun {
 public:
  ProgramRun() = default;
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() { (void)stop(); }

  // Starts it; the error text when it cannot.
  std::optional<std::string> start(platform::Command command) {
    command.stdin_mode = platform::Stdio::Null;
    {
      std::lock_guard lock(mutex_);
      started_at_ = log_.size();
    }
    auto child = platform::ChildProcess::spawn(command);
    if (!child.ok()) return child.error();
    program_ = std::move(*child);
    out_.emplace(program_->take_stdout());
    err_.emplace(program_->take_stderr());
    for (auto* reader : {&*out_, &*err_}) {
      drains_.emplace_back([this, reader] {
        while (auto line = reader->next()) {
          {
            std::lock_guard lock(mutex_);
            log_ += *line + "\n";
          }
          grew_.notify_all();
        }
      });
    }
    return std::nullopt;
  }

  // How it ended, when it ended by itself after the TERM.
  std::optional<platform::ExitStatus> stop() {
    using namespace std::chrono_literals;
    const auto ended = end_child(program_, 30s);
    for (auto* reader : {&out_, &err_}) {
      if (*reader) (*reader)->cancel();
    }
    for (auto& drain : drains_) drain.join();
    drains_.clear();
    return ended;
  }

  std::string log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // The log since the last start (the log goes on across starts).
  std::string run_log() {
    std::lock_guard lock(mutex_);
    return log_.substr(started_at_);
  }
  bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
  // Waits for the log to hold `text`, woken by each line that comes; false
  // when `limit` passed first.
  bool wait_logged(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, limit, [&] { return log_.find(text) != std::string::npos; });
  }
  std::size_t count(const std::string& text) {
    const std::string all = log();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  int pid() const { return program_ ? program_->pid() : -1; }

 private:
  std::unique_ptr<platform::ChildProcess> program_;
  std::optional<platform::LineReader> out_, err_;
  std::vector<std::thread> drains_;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string log_;
  std::size_t started_at_ = 0;
};

}  // namespace talvex::testing
