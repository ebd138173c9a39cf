#include "runtime/process.h"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace talvex::runtime {
namespace {

ProcessOptions options(std::string program, std::vector<std::string> args) {
  ProcessOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  return o;
}

TEST(ChildProcess, PipesBothWaysAndReportsExit) {
  auto child = ChildProcess::spawn(options("sh", {"-c", "read x; echo got:$x; echo two; exit 3"}));
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE((*child)->write_stdin("hello\n").ok());
  EXPECT_EQ((*child)->read_stdout_line(), std::optional<std::string>("got:hello"));
  EXPECT_EQ((*child)->read_stdout_line(), std::optional<std::string>("two"));
  EXPECT_EQ((*child)->read_stdout_line(), std::nullopt);
  const auto status = (*child)->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code, std::optional<int>(3));
}

TEST(ChildProcess, MissingProgramFailsAtSpawn) {
  auto child = ChildProcess::spawn(options("/nonexistent/talvex-no-such-program", {}));
  ASSERT_FALSE(child.ok());
  EXPECT_NE(child.error().find("No such file or directory"), std::string::npos) << child.error();
}

TEST(ChildProcess, WaitForTimesOutThenKillEndsIt) {
  auto child = ChildProcess::spawn(options("sh", {"-c", "trap '' TERM; echo ready; while :; do :; done"}));
  ASSERT_TRUE(child.ok());
  ASSERT_EQ((*child)->read_stdout_line(), std::optional<std::string>("ready"));
  ASSERT_TRUE((*child)->signal(SIGTERM).ok());
  const auto early = (*child)->wait_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(early.ok());
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE((*child)->kill().ok());
  const auto status = (*child)->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, std::optional<int>(SIGKILL));
}

TEST(ChildProcess, EnvironmentAndWorkingFolder) {
  auto o = options("sh", {"-c", "echo $TALVEX_X; pwd"});
  o.cwd = "/";
  o.env = {{"TALVEX_X", "v"}};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ((*child)->read_stdout_line(), std::optional<std::string>("v"));
  EXPECT_EQ((*child)->read_stdout_line(), std::optional<std::string>("/"));
  EXPECT_TRUE((*child)->wait()->success());
}

TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  std::unique_ptr<ChildProcess> child;
  std::thread([&] {
    auto started = ChildProcess::spawn(options("sh", {"-c", "read x; echo alive"}));
    ASSERT_TRUE(started.ok());
    child = std::move(started).value();
  }).join();
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->write_stdin("go\n").ok());
  EXPECT_EQ(child->read_stdout_line(), std::optional<std::string>("alive"));
  EXPECT_TRUE(child->wait()->success());
}

}  // namespace
}  // namespace talvex::runtime
