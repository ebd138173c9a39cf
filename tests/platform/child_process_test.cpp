#include "platform/child_process.h"

#include <csignal>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/env_path.h"
#include "support/wait_until.h"

namespace talvex::platform {
namespace {

using namespace std::chrono_literals;

// A process counts as gone once it is reaped or a zombie nobody reaps.
bool gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  return talvex::testing::wait_until(done, limit);
}

std::unique_ptr<ChildProcess> start(Command command) {
  auto child = ChildProcess::spawn(command);
  EXPECT_TRUE(child.ok()) << child.error();
  return child.ok() ? std::move(child).value() : nullptr;
}

TEST(ChildProcess, ArgumentsArriveVerbatimWithoutAShell) {
  auto out = run_and_collect(Command("printf", {"%s|%s", "$(echo x)", "a b;c"}), {}, 5000ms);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes, "$(echo x)|a b;c");
  EXPECT_TRUE(out->status.success());
}

TEST(ChildProcess, OverridesApplyInOrderOverInheritedEnvironment) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  Command command("sh", {"-c", "printf '%s,%s,%s' \"$A\" \"$B\" \"$HOME\""});
  command.set_env("A", "first").set_env("B", "b").set_env("A", "second");
  auto out = run_and_collect(command, {}, 5000ms);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes, std::string("second,b,") + home);
}

TEST(ChildProcess, ProgramIsLookedUpInTheChildsPath) {
  Command command("printf", {"found"});
  command.set_env("PATH", "/nonexistent-talvex");
  auto out = run_and_collect(command, {}, 5000ms);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, ExecFailureIsReportedBySpawn) {
  auto child = ChildProcess::spawn(Command("/nonexistent/talvex-no-such-program"));
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, EndOfStreamArrivesWhileASecondChildRuns) {
  auto first = start(Command("cat"));
  ASSERT_TRUE(first);
  auto second = start(Command("sleep", {"100"}));
  ASSERT_TRUE(second);
  PipeWriter in(first->take_stdin());
  LineReader out(first->take_stdout());
  ASSERT_TRUE(in.write_all("hello\n").ok());
  EXPECT_EQ(out.next(), std::optional<std::string>("hello"));
  in.close();  // the second child must hold no copy of this pipe
  EXPECT_EQ(out.next(), std::nullopt);
  EXPECT_TRUE(first->wait()->success());
  EXPECT_FALSE(second->try_wait()->has_value());
}

TEST(ChildProcess, DroppingTheHandleKillsTheGroup) {
  auto child = start(Command("sh", {"-c", "sleep 100 & echo $!; wait"}));
  ASSERT_TRUE(child);
  LineReader out(child->take_stdout());
  const auto line = out.next();
  ASSERT_TRUE(line);
  const int grandchild = std::stoi(*line);
  const int pid = child->pid();
  child.reset();
  EXPECT_TRUE(gone(pid));
  EXPECT_TRUE(eventually([&] { return gone(grandchild); }));
}

TEST(ChildProcess, KilledParentTakesItsChildAlong) {
  auto parent = start(Command(talvex::testing::env_path("TALVEX_CHILD_PARENT"), {"sleep", "100"}));
  ASSERT_TRUE(parent);
  LineReader out(parent->take_stdout());
  const auto line = out.next();
  ASSERT_TRUE(line);
  const int child = std::stoi(*line);
  EXPECT_FALSE(gone(child));
  ASSERT_EQ(::kill(parent->pid(), SIGKILL), 0);  // the parent alone, not its group
  EXPECT_EQ(parent->wait()->signal, std::optional<int>(SIGKILL));
  EXPECT_TRUE(eventually([&] { return gone(child); }));
}

TEST(ChildProcess, WaitForTimesOutThenKillEndsIt) {
  auto child = start(Command("sleep", {"100"}));
  ASSERT_TRUE(child);
  const auto early = child->wait_for(50ms);
  ASSERT_TRUE(early.ok());
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(child->kill().ok());
  const auto status = child->wait_for(5000ms);
  ASSERT_TRUE(status.ok() && status->has_value());
  EXPECT_EQ(describe_exit(**status), "signal: 9 (SIGKILL)");
}

TEST(ChildProcess, ExitStatusTexts) {
  EXPECT_EQ(describe_exit({3, std::nullopt}), "exit status: 3");
  EXPECT_EQ(describe_exit({std::nullopt, SIGTERM}), "signal: 15 (SIGTERM)");
  EXPECT_EQ(describe_exit({std::nullopt, 40}), "signal: 40");
}

TEST(ChildProcess, WritingToAnExitedChildFailsWithoutASignal) {
  auto child = start(Command("true"));
  ASSERT_TRUE(child);
  PipeWriter in(child->take_stdin());
  ASSERT_TRUE(child->wait()->success());
  const auto written = in.write_all("late\n");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

TEST(ChildProcess, PipesBothWaysInItsWorkingFolderAndReportsTheCode) {
  Command command("sh", {"-c", "read x; echo got:$x; pwd; exit 3"});
  command.cwd = "/";
  auto child = start(command);
  ASSERT_TRUE(child);
  PipeWriter in(child->take_stdin());
  LineReader out(child->take_stdout());
  ASSERT_TRUE(in.write_all("hello\n").ok());
  EXPECT_EQ(out.next(), std::optional<std::string>("got:hello"));
  EXPECT_EQ(out.next(), std::optional<std::string>("/"));
  EXPECT_EQ(out.next(), std::nullopt);
  EXPECT_EQ(child->wait()->code, std::optional<int>(3));
}

// Children are forked from one long-lived thread, so the parent-death signal
// does not fire when the starting thread ends.
TEST(ChildProcess, OutlivesTheThreadThatStartedIt) {
  std::unique_ptr<ChildProcess> child;
  std::thread([&] { child = start(Command("sh", {"-c", "read x; echo alive"})); }).join();
  ASSERT_TRUE(child);
  PipeWriter in(child->take_stdin());
  LineReader out(child->take_stdout());
  ASSERT_TRUE(in.write_all("go\n").ok());
  EXPECT_EQ(out.next(), std::optional<std::string>("alive"));
  EXPECT_TRUE(child->wait()->success());
}

TEST(ChildProcess, InOurGroupAKillEndsTheChildAlone) {
  Command command("sh", {"-c", "trap '' TERM; echo ready; exec sleep 100"});
  command.own_group = false;
  auto child = start(command);
  ASSERT_TRUE(child);
  EXPECT_EQ(LineReader(child->take_stdout()).next(), std::optional<std::string>("ready"));
  EXPECT_EQ(::getpgid(child->pid()), ::getpgrp());
  ASSERT_TRUE(child->signal(SIGTERM).ok());
  const auto early = child->wait_for(50ms);
  ASSERT_TRUE(early.ok());
  EXPECT_FALSE(early->has_value()) << "SIGTERM is ignored";
  ASSERT_TRUE(child->kill().ok());
  EXPECT_EQ(child->wait()->signal, std::optional<int>(SIGKILL));
}

TEST(ChildProcess, KeptOnDropItRunsOnAndIsReapedWhenItEnds) {
  Command command("sleep", {"100"});
  command.kill_on_drop = false;
  auto child = start(command);
  ASSERT_TRUE(child);
  const int pid = child->pid();
  child.reset();
  EXPECT_FALSE(gone(pid));
  ASSERT_EQ(::kill(-pid, SIGKILL), 0);
  const auto proc = "/proc/" + std::to_string(pid);
  EXPECT_TRUE(eventually([&] { return !std::ifstream(proc + "/stat"); })) << "no zombie stays";
}

TEST(ChildProcess, SystemTextWithoutTheErrorNumber) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"No such file or directory (os error 2)", "No such file or directory"},
      {"Permission denied (os error 13)", "Permission denied"},
      {"timed out after 5 ms", "timed out after 5 ms"},
      {"", ""},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(without_os_error(error), text) << error;
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineReader, SplitsAndDecodesEveryLine) {
  const std::vector<LineCase> cases = {
      {"plain", "a\nb\n", {"a", "b"}},
      {"empty lines kept", "a\n\n\nb\n", {"a", "", "", "b"}},
      {"no final line feed", "a\nlast", {"a", "last"}},
      {"carriage returns", "a\r\nb\r\n", {"a", "b"}},
      {"invalid bytes", "\xff\xfeok\n\xe2\x82\n", {"\xef\xbf\xbd\xef\xbf\xbdok", "\xef\xbf\xbd"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    ::close(p[1]);
    LineReader reader{Fd(p[0])};
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(*line);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(LineReader, CancelEndsAWaitingRead) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  LineReader reader{Fd(p[0])};
  std::thread canceller([&] { reader.cancel(); });
  EXPECT_EQ(reader.next(), std::nullopt);
  canceller.join();
  ::close(p[1]);
}

TEST(RunAndCollect, WritesTheInputWhileCollecting) {
  const std::string input(1 << 20, 'z');  // more than a pipe holds
  auto out = run_and_collect(Command("cat"), input, 10000ms);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->stdout_bytes.size(), input.size());
  EXPECT_TRUE(out->status.success());
}

TEST(RunAndCollect, TimeLimitKillsTheChild) {
  auto out = run_and_collect(Command("sh", {"-c", "echo started; exec sleep 100"}), {}, 100ms);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "timed out after 100 ms");
}

}  // namespace
}  // namespace talvex::platform
