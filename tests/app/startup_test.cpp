// Starts the real program with a temporary data root, waits for its start-up
// lines on the pipe, stops it with SIGTERM and checks the whole output.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env_path.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Program {
 public:
  explicit Program(const std::vector<std::string>& extra_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      bool overridden = false;
      for (const auto& x : extra_env) overridden |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      if (!overridden) env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = talvex::testing::env_path("TALVEX_BINARY");
    char* argv[] = {path.data(), nullptr};

    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads until `marker` has been seen, or the output ends.
  bool wait_for(const std::string& marker) {
    while (output_.find(marker) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }
  int stop_with(int signal) {
    ::kill(pid_, signal);
    while (read_some()) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  const std::string& output() const { return output_; }

 private:
  bool read_some() {
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string output_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(Startup, LogsTheStartUpLinesRunsAndExitsZeroOnSigterm) {
  const fs::path root = fs::temp_directory_path() / ("talvex-startup-" + std::to_string(::getpid()));
  fs::create_directories(root);
  // Nothing serves there: the agent tool's download fails at once.
  Program program({"TALVEX_DATA_ROOT=" + root.string(), "NO_COLOR=1", "TALVEX_LOG=info,talvex_lib::app=debug",
                   "TALVEX_AGENT_DOWNLOAD_BASE=http://127.0.0.1:1/_connectors/cli"});
  ASSERT_TRUE(program.wait_for("event loop running\n")) << program.output();
  const int status = program.stop_with(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << program.output();
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::vector<std::string> expected = {
      " INFO talvex_lib: Starting application with all features (platform, storage, inngest)...",
      " INFO talvex_lib: Initializing feature: core",
      " INFO talvex_lib::features::core: Initializing core feature for Talvex-App",
      " INFO talvex_lib: Initializing feature: storage",
      " INFO talvex_lib::features::storage_feature: Initializing storage feature for Talvex-App",
      " INFO talvex_lib::features::storage_feature: Keyring access verified",
      " INFO talvex_lib: Initializing feature: platform",
      " INFO talvex_lib::features::platform_feature: Initializing platform feature for Talvex-App",
      " INFO talvex_lib::features::platform_feature::capture: Capture subsystem initialized",
      " INFO talvex_lib::features::platform_feature::speaker: Speaker subsystem initialized",
      " INFO talvex_lib::features::platform_feature: Platform feature initialized successfully",
      " INFO talvex_lib: Initializing feature: inngest",
      " INFO talvex_lib::features::inngest_feature: Initializing Inngest feature...",
      " INFO talvex_lib::features::inngest_feature: Inngest feature initialized successfully",
      " INFO talvex_lib: Initializing feature: character",
      " INFO talvex_lib::features::character_feature: Character feature initialized (character card library, V2 and V3 cards)",
      " INFO talvex_lib::macos_bar_autohide: bar autohide monitors installed (app resign-active + outside click)",
      " INFO talvex_lib::macos_notch_click: notch click monitor installed for top-center camera strip",
      " INFO talvex_lib::macos_notch_scroll: notch scroll monitor installed (scroll down=show, scroll up=hide)",
      " INFO talvex_lib::macos_notch_hover: notch hover monitor installed (exact notch cutout = show bar)",
      " INFO talvex_lib::bar_shortcut: Global shortcut: Super+Shift+Y — open Talvex Bar",
      " INFO talvex_lib::bar_shortcut: Global shortcut: Super+Shift+H — force-hide Talvex Bar",
      " INFO talvex_lib::bar_shortcut: Global shortcut: Super+Shift+M — toggle microphone",
      " INFO talvex_lib::bar_shortcut: Global shortcut: Super+Shift+V — toggle audio output",
      " INFO talvex_lib::bar_shortcut: Global shortcut: Super+Shift+E — toggle Eye agent",
      " INFO talvex_lib::voice_hygiene: Global shortcut: Super+Alt+. - stop speech (twice: cancel the job)",
      " INFO talvex_lib::bar_shortcut: Global shortcuts: Super+Alt+0..9 — switch character slot",
      " INFO talvex_lib::features::platform_feature::ocr: ocr: cache dir set to " + (root / "cache" / "ocr-models").string(),
      " INFO talvex_lib::features::voice_memory: Opening voice memory store path=" + (root / "data" / "voice_memory").string(),
      "DEBUG talvex_lib::app: event loop running",
      " INFO talvex_lib: received signal 15, exiting",
  };
  // The set-up task's line comes whenever the task runs.
  const std::string task_line = " INFO talvex_lib: Extension host sidecar initialized successfully";
  // So does the overlay socket's, from its own thread.
  const std::string socket_line = " INFO talvex_lib::features::visual_overlay::socket: visual overlay: draw socket at " +
                                  (root / "data" / "overlay.sock").string();
  // And the agent tool's automatic start, on the blocking pool.
  const std::string agent_target = " talvex_lib::features::hexarn_local_feature: ";
  // And the wake watchdog's first line, from its own thread.
  const std::string watchdog_line = " INFO talvex_lib::sleep_recovery: [sleep-recovery] watchdog started (tick 5s)";
  std::vector<std::string> lines;
  std::size_t task_lines = 0;
  std::size_t socket_lines = 0;
  for (const auto& line : lines_of(program.output())) {
    if (line.size() > task_line.size() && line.ends_with(task_line)) {
      ++task_lines;
    } else if (line.ends_with(socket_line)) {
      ++socket_lines;
    } else if (line.find(agent_target) != std::string::npos || line.ends_with(watchdog_line)) {
      continue;
    } else {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(task_lines, 1u) << program.output();
  EXPECT_EQ(socket_lines, 1u) << program.output();
  ASSERT_EQ(lines.size(), expected.size()) << program.output();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // "<time stamp> <level> <target>: <message>"
    const std::size_t space = lines[i].find(' ');
    ASSERT_NE(space, std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(space + 1), expected[i]);
  }
  fs::remove_all(root);
}

}  // namespace
