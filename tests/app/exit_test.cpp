#include "app/exit.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_app.h"
#include "common/log.h"
#include "platform/child_process.h"
#include "support/env_path.h"
#include "support/temp_dir.h"

namespace talvex::app {
namespace {

using ::testing::ElementsAre;

runtime::RunEvent event(runtime::RunEventKind kind) { return runtime::RunEvent{kind, 0, {}}; }

std::shared_ptr<extensions::SidecarState> sidecar(const std::filesystem::path& socket = "/nonexistent/extension-host.sock") {
  return std::make_shared<extensions::SidecarState>("node", "index.js", socket);
}

// Records the order of the stops.
struct Recorder {
  std::mutex m;
  std::vector<std::string> calls;
  void add(std::string c) {
    std::lock_guard lock(m);
    calls.push_back(std::move(c));
  }
  ExitSteps steps(Status sidecar_result = {}) {
    ExitSteps s;
    s.stop_agent = [this](agent::HexarnLocalState&) { add("agent"); };
    s.stop_sidecar = [this, sidecar_result](extensions::SidecarState&) {
      add("sidecar");
      return sidecar_result;
    };
    return s;
  }
};

std::vector<std::string> warnings(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::Warn) out.push_back(r.target + ": " + r.message);
  }
  return out;
}

TEST(Exit, OnlyTheFinalExitEventStops) {
  auto app = test::build();
  app->manage(std::make_shared<agent::HexarnLocalState>());
  app->manage(sidecar());
  Recorder rec;
  for (auto kind : {runtime::RunEventKind::Ready, runtime::RunEventKind::ExitRequested}) {
    auto e = event(kind);
    on_exit_shutdown(*app, e, rec.steps());
  }
  EXPECT_TRUE(rec.calls.empty());
  auto exit = event(runtime::RunEventKind::Exit);
  on_exit_shutdown(*app, exit, rec.steps());
  EXPECT_THAT(rec.calls, ElementsAre("agent", "sidecar"));
}

TEST(Exit, MissingStatesAreSkipped) {
  struct Case {
    bool agent;
    bool host;
    std::vector<std::string> calls;
  };
  for (const auto& c : std::vector<Case>{{true, false, {"agent"}}, {false, true, {"sidecar"}}, {false, false, {}}}) {
    auto app = test::build();
    if (c.agent) app->manage(std::make_shared<agent::HexarnLocalState>());
    if (c.host) app->manage(sidecar());
    Recorder rec;
    log::Capture capture;
    auto e = event(runtime::RunEventKind::Exit);
    on_exit_shutdown(*app, e, rec.steps());
    EXPECT_EQ(rec.calls, c.calls);
    EXPECT_TRUE(warnings(capture).empty());
  }
}

TEST(Exit, AFailedHostStopIsLoggedAndTheExitGoesOn) {
  auto app = test::build();
  app->manage(sidecar());
  Recorder rec;
  log::Capture capture;
  auto e = event(runtime::RunEventKind::Exit);
  on_exit_shutdown(*app, e, rec.steps(fail("Failed to kill process: operation not permitted")));
  EXPECT_THAT(warnings(capture),
              ElementsAre("talvex_lib: Extension host did not stop cleanly: Failed to kill process: operation not permitted"));
}

TEST(Exit, AStuckStopCannotHoldTheExitPastTheDeadline) {
  auto app = test::build();
  app->manage(std::make_shared<agent::HexarnLocalState>());
  app->manage(sidecar());
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool done = false;
  };
  auto gate = std::make_shared<Gate>();
  Recorder rec;
  ExitSteps steps = rec.steps();
  steps.stop_agent = [gate](agent::HexarnLocalState&) {
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->open; });
    gate->done = true;
    gate->cv.notify_all();
  };
  steps.deadline = std::chrono::milliseconds(50);
  log::Capture capture;
  auto e = event(runtime::RunEventKind::Exit);
  on_exit_shutdown(*app, e, steps);
  EXPECT_THAT(rec.calls, ElementsAre("sidecar"));
  EXPECT_THAT(warnings(capture), ElementsAre("talvex_lib: Agent tool did not stop within 50 ms; exiting anyway"));

  // Let the abandoned stop finish before the test's objects go.
  std::unique_lock lock(gate->m);
  gate->open = true;
  gate->cv.notify_all();
  gate->cv.wait(lock, [&] { return gate->done; });
}

// The real host stop at exit, on a child that ignores the polite signal.
TEST(Exit, AHostIgnoringSigtermIsKilledAfterTheGracePeriod) {
  talvex::testing::TempDir dir("talvex-exit-test");
  const auto socket = dir.path() / "extension-host.sock";
  std::ofstream(socket) << "";

  auto state = sidecar(socket);
  platform::Command command("sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"});
  command.own_group = false;  // as the host is started
  auto child = platform::ChildProcess::spawn(command);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_EQ(platform::LineReader((*child)->take_stdout()).next(), std::optional<std::string>("ready"));
  const int pid = (*child)->pid();
  state->child = std::move(*child);
  state->running = true;

  auto app = test::build();
  app->manage(std::make_shared<agent::HexarnLocalState>());
  app->manage(state);
  log::Capture capture;
  const auto start = std::chrono::steady_clock::now();
  auto e = event(runtime::RunEventKind::Exit);
  on_exit_shutdown(*app, e);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_GE(took, extensions::kStopGrace);
  EXPECT_LT(took, kExitDeadline);
  EXPECT_EQ(::kill(pid, 0), -1) << "the child was reaped";
  EXPECT_FALSE(state->running);
  EXPECT_EQ(state->child, nullptr);
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_TRUE(warnings(capture).empty());
  EXPECT_TRUE(capture.contains("Extension host sidecar stopped"));
}

// The real program, with no display, stops on SIGTERM and exits 0 well
// within its own deadlines (a few seconds at most); the bound here only
// catches a hang.
TEST(Exit, TheProgramHeadlessExitsZeroOnSigterm) {
  talvex::testing::TempDir root("talvex-exit-program");
  platform::Command command{talvex::testing::env_path("TALVEX_BINARY")};
  command.set_env("DISPLAY", "").set_env("WAYLAND_DISPLAY", "");
  command.set_env("TALVEX_DATA_ROOT", root.path().string()).set_env("NO_COLOR", "1");
  command.set_env("TALVEX_LOG", "info,talvex_lib::app=debug");
  // Nothing serves there: the agent tool's download fails at once.
  command.set_env("TALVEX_AGENT_DOWNLOAD_BASE", "http://127.0.0.1:1/_connectors/cli");
  command.stdin_mode = platform::Stdio::Null;
  command.stderr_mode = platform::Stdio::Null;
  auto child = platform::ChildProcess::spawn(command);
  ASSERT_TRUE(child.ok()) << child.error();
  auto& program = **child;

  platform::LineReader reader(program.take_stdout());
  std::string output;
  bool running = false;
  while (auto line = reader.next()) {
    output += *line + "\n";
    if (line->ends_with("event loop running")) {
      running = true;
      break;
    }
  }
  ASSERT_TRUE(running) << output;
  // What it logs while stopping is read meanwhile, so a full pipe never
  // holds it up.
  std::thread drain([&] {
    while (auto line = reader.next()) output += *line + "\n";
  });
  const Status signalled = program.signal(SIGTERM);
  auto status = program.wait_for(std::chrono::seconds(signalled.ok() ? 30 : 0));
  if (!status.ok() || !status->has_value()) (void)program.kill();
  reader.cancel();
  drain.join();
  ASSERT_TRUE(signalled.ok()) << signalled.error();
  ASSERT_TRUE(status.ok()) << status.error();
  ASSERT_TRUE(status->has_value()) << "no exit 30 s after SIGTERM\n" << output;
  EXPECT_TRUE((*status)->success()) << platform::describe_exit(**status) << "\n" << output;
  EXPECT_NE(output.find("received signal 15, exiting"), std::string::npos) << output;
}

}  // namespace
}  // namespace talvex::app
