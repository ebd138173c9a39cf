#include "extensions/sidecar.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <csignal>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/temp_dir.h"

namespace talvex::extensions {
namespace {

class Sidecar : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = dir_ / "extension-host.sock";
    state_ = std::make_shared<SidecarState>("node", dir_ / "index.js", socket_);
  }

  // A running host: the child, a socket file and a connected client.
  int start_host(const std::string& script) {
    runtime::ProcessOptions options;
    options.program = "sh";
    options.args = {"-c", script};
    auto child = runtime::ChildProcess::spawn(options);
    EXPECT_TRUE(child.ok());
    EXPECT_EQ((*child)->read_stdout_line(), std::optional<std::string>("ready"));
    const int pid = (*child)->pid();
    state_->child = std::move(*child);
    state_->running = true;
    std::ofstream(socket_) << "";
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    state_->client->attach(fds[0]);
    return pid;
  }

  talvex::testing::TempDir temp_{"talvex-sidecar-test"};
  const std::filesystem::path dir_ = temp_.path();
  std::filesystem::path socket_;
  std::shared_ptr<SidecarState> state_;
};

TEST_F(Sidecar, BuiltStopped) {
  EXPECT_EQ(state_->node_path, "node");
  EXPECT_EQ(state_->socket_path, socket_);
  EXPECT_EQ(state_->client->socket_path(), socket_);
  EXPECT_FALSE(is_running(*state_));
  EXPECT_FALSE(state_->client->connected());
}

TEST_F(Sidecar, StopWhenNotRunningSucceedsAndLogsNothing) {
  std::ofstream(socket_) << "";
  log::Capture capture;
  EXPECT_TRUE(stop_extension_host_sidecar(*state_).ok());
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(std::filesystem::exists(socket_)) << "nothing is touched when not running";
}

TEST_F(Sidecar, AHostThatHeedsSigtermIsNotWaitedForTheWholeGrace) {
  const auto marker = dir_ / "terminated";
  const int pid = start_host("trap 'echo > " + marker.string() + "; exit 0' TERM; echo ready; while :; do sleep 0.02; done");
  log::Capture capture;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_extension_host_sidecar(*state_).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, kStopGrace);
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the polite signal reached it";
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_FALSE(is_running(*state_));
  EXPECT_EQ(state_->child, nullptr);
  EXPECT_FALSE(state_->client->connected());
  EXPECT_FALSE(std::filesystem::exists(socket_));
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Stopping extension host sidecar", "Disconnected from extension host",
                                                          "Extension host sidecar stopped"}));
}

TEST_F(Sidecar, AHostThatIgnoresSigtermIsKilledAfterTheGrace) {
  const int pid = start_host("trap '' TERM; echo ready; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_extension_host_sidecar(*state_).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, kStopGrace);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_FALSE(is_running(*state_));
}

TEST_F(Sidecar, AFailedStopLeavesTheSlotAndTheFlag) {
  const int pid = start_host("echo ready; exec sleep 30");
  // Reaped behind the handle's back: asking whether it exited now fails.
  ::kill(pid, SIGKILL);
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  auto s = stop_extension_host_sidecar(*state_);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().find("Failed to"), std::string::npos) << "the system's text alone: " << s.error();
  EXPECT_TRUE(is_running(*state_));
  EXPECT_NE(state_->child, nullptr);
  EXPECT_FALSE(state_->client->connected()) << "the client is already disconnected";
  EXPECT_TRUE(std::filesystem::exists(socket_));
}

TEST_F(Sidecar, RunningWithoutAChildStillClearsTheFlagAndTheSocket) {
  state_->running = true;
  std::ofstream(socket_) << "";
  ASSERT_TRUE(stop_extension_host_sidecar(*state_).ok());
  EXPECT_FALSE(is_running(*state_));
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

}  // namespace
}  // namespace talvex::extensions
