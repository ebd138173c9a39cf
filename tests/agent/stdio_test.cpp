#include "agent/stdio_protocol.h"

#include <atomic>
#include <csignal>
#include <future>

#include <gtest/gtest.h>

#include "agent/local_agent.h"
#include "common/log.h"
#include "fake_agent.h"
#include "runtime/services.h"

namespace talvex::agent {
namespace {

using namespace testing;
using nlohmann::json;

// A turn's receiving end put into the active-turn slot.
runtime::Receiver<AgentStreamEvent> listen(HexarnLocalState& state) {
  auto [tx, rx] = runtime::channel<AgentStreamEvent>();
  state.active_turn->with([&tx = tx](std::optional<TurnSender>& slot) { slot = std::move(tx); });
  return std::move(rx);
}

std::optional<AgentStreamEvent> next_event(runtime::Receiver<AgentStreamEvent>& rx) {
  std::optional<AgentStreamEvent> event;
  if (rx.recv_for(std::chrono::milliseconds(10000), event) != runtime::RecvStatus::Value) return std::nullopt;
  return event;
}

struct RouteCase {
  const char* name;
  std::string line;
  std::optional<AgentStreamEvent> event;  // none: nothing reaches the turn
};

TEST(StdioRouting, LinesReachTheTurnAsEvents) {
  const std::vector<RouteCase> cases = {
      {"spaces only", "    ", std::nullopt},
      {"delta", R"({"type":"delta","data":{"text":"Hi"}})", AgentStreamEvent{"delta", R"({"text":"Hi"})", "main"}},
      {"surrounding blanks", "  \t{\"type\":\"x\",\"data\":1}  ", AgentStreamEvent{"x", "1", "main"}},
      {"no data", R"({"type":"tool"})", AgentStreamEvent{"tool", "", "main"}},
      {"type not text", R"({"type":5,"data":null})", AgentStreamEvent{"unknown", "null", "main"}},
      {"array", "[1,2]", AgentStreamEvent{"unknown", "", "main"}},
      {"number", "42", AgentStreamEvent{"unknown", "", "main"}},
      {"empty run id", R"({"type":"d","runId":""})", AgentStreamEvent{"d", "", "main"}},
      {"other run id", R"({"type":"d","runId":"r-7"})", AgentStreamEvent{"d", "", "r-7"}},
      {"data keys ascending", R"({"type":"d","data":{"b":1,"a":[true]}})",
       AgentStreamEvent{"d", R"({"a":[true],"b":1})", "main"}},
      {"job run id", R"({"type":"job_started","runId":"j-1"})", std::nullopt},
      {"bare job prefix", R"({"type":"x","runId":"j-"})", std::nullopt},
      {"not JSON with a job id", R"(oops "runId":"j-1")",
       AgentStreamEvent{"output", R"({"text":"oops \"runId\":\"j-1\""})", std::nullopt}},
      {"too deep", std::string(200, '[') + std::string(200, ']'),
       AgentStreamEvent{"output", json({{"text", std::string(200, '[') + std::string(200, ']')}}).dump(),
                        std::nullopt}},
  };
  for (const auto& c : cases) {
    HexarnLocalState state(quick_host());
    auto rx = listen(state);
    route_stdio_line(stdio_reader_fields(state), c.line);
    EXPECT_EQ(rx.try_recv(), c.event) << c.name;
    if (c.name == std::string("job run id")) {
      EXPECT_GT(state.last_activity_ms->load(), 0u);
    }
  }
}

TEST(StdioRouting, WithoutATurnLinesAreLoggedOnce) {
  HexarnLocalState state(quick_host());
  log::Capture logs;
  route_stdio_line(stdio_reader_fields(state), "  not json  ");
  const auto messages = logs.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "[hexarn-local/stdio] not json"), 1);
}

TEST(StdioRouting, ATurnNoLongerListeningDropsTheEvent) {
  HexarnLocalState state(quick_host());
  { auto rx = listen(state); }
  log::Capture logs;
  route_stdio_line(stdio_reader_fields(state), R"({"type":"delta"})");
  EXPECT_FALSE(logs.contains("[hexarn-local/stdio]"));
}

TEST(StdioReader, InvalidUtf8IsAnOutputEventAndTheAgentKeepsRunning) {
  FakeAgent fake(json::parse(R"({"stdio": {"reply": [{"hex": "6f6bff"}, {"out": "plain"},
                                 {"event": {"type": "done", "data": {}}}]}})"));
  auto state = state_for(fake);
  spawn_local_agent(*state);
  auto rx = listen(*state);
  ASSERT_EQ(write_agent_stdin_line(*state, json_line({{"type", "message"}, {"content", "go"}})).value_or(false), true);
  EXPECT_EQ(next_event(rx), (AgentStreamEvent{"output", R"({"text":"ok)" "\xef\xbf\xbd" R"("})", std::nullopt}));
  EXPECT_EQ(next_event(rx), (AgentStreamEvent{"output", R"({"text":"plain"})", std::nullopt}));
  EXPECT_EQ(next_event(rx), (AgentStreamEvent{"done", "{}", "main"}));
  EXPECT_EQ(state->status->get(), AgentRunState::Running);
  stop_local_agent(*state);
}

TEST(StdioReader, EndOfOutputMidTurnSendsTheErrorEvent) {
  FakeAgent fake(json::parse(R"({"stdio": {"reply": [{"event": {"type": "delta", "data": {"text": "a"}}},
                                 {"close_stdout": true}, {"stderr": "bye"}]}})"));
  auto state = state_for(fake);
  spawn_local_agent(*state);
  auto rx = listen(*state);
  log::Capture logs;
  ASSERT_TRUE(write_agent_stdin_line(*state, json_line({{"type", "message"}, {"content", "x"}})).ok());
  EXPECT_EQ(next_event(rx), (AgentStreamEvent{"delta", R"({"text":"a"})", "main"}));
  EXPECT_EQ(next_event(rx),
            (AgentStreamEvent{"error", R"({"message":"Talvex's agent stopped unexpectedly."})", std::nullopt}));
  EXPECT_EQ(state->status->get(), AgentRunState::Stopped);
  EXPECT_TRUE(logs.contains("[hexarn-local/stdio] stdout closed"));
  EXPECT_TRUE(eventually([&] { return logs.contains("[hexarn-local/stdio] stderr: bye"); }));
  stop_local_agent(*state);
}

TEST(StdioWriter, LinesGoOutWholeAndInOrder) {
  FakeAgent fake;
  auto state = state_for(fake);
  EXPECT_EQ(write_agent_stdin_line(*state, "{}\n").value_or(true), false) << "no agent yet";
  spawn_local_agent(*state);
  std::vector<std::future<bool>> writers;
  for (char c : {'a', 'b', 'c', 'd'}) {
    writers.push_back(std::async(std::launch::async, [&, c] {
      bool ok = true;
      for (int i = 0; i < 5; ++i) {
        ok = ok && write_agent_stdin_line(*state, json_line({{"type", "note"}, {"content", std::string(200000, c)}}))
                       .value_or(false);
      }
      return ok;
    }));
  }
  for (auto& w : writers) EXPECT_TRUE(w.get());
  ASSERT_TRUE(eventually([&] { return fake.stdin_lines().size() == 20; }));
  for (const auto& line : fake.stdin_lines()) {
    const auto message = json::parse(line);
    const std::string content = message["content"];
    ASSERT_EQ(content.size(), 200000u);
    EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  }
  stop_local_agent(*state);
}

TEST(StdioWriter, WritingToAGoneAgentIsAnError) {
  FakeAgent fake(json::parse(R"({"stdio": {"start": [{"exit": 0}]}})"));
  auto state = state_for(fake);
  spawn_local_agent(*state);
  ASSERT_TRUE(eventually([&] { return state->status->get() == AgentRunState::Stopped; }));
  auto process = state->process->get();
  ASSERT_TRUE(process);
  ASSERT_TRUE(process->child->wait().ok());
  const auto written = write_agent_stdin_line(*state, "{}\n");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "stdin write: Broken pipe (os error 32)");
  EXPECT_NE(state->stdin_slot->get(), nullptr) << "a failed write leaves the slot";
}

TEST(StdioStop, WithoutAnAgentResetsEverything) {
  HexarnLocalState state(quick_host());
  state.status->with([](AgentRunState& s) { s = AgentRunState::Error; });
  state.http_port->with([](std::uint16_t& p) { p = 4242; });
  auto rx = listen(state);
  log::Capture logs;
  stop_local_agent(state);
  EXPECT_FALSE(logs.contains("[hexarn-local] stopping process"));
  EXPECT_EQ(state.status->get(), AgentRunState::Stopped);
  EXPECT_EQ(state.http_port->get(), 0);
  EXPECT_FALSE(state.active_turn->get().has_value());
  std::optional<AgentStreamEvent> event;
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(0), event), runtime::RecvStatus::Closed);
}

TEST(StdioStop, KillsTheChildAndClosesTheTurn) {
  FakeAgent fake;
  auto state = state_for(fake);
  spawn_local_agent(*state);
  auto rx = listen(*state);
  ASSERT_TRUE(eventually([&] { return !fake.launches().empty(); }));
  const int pid = fake.launches().front()["pid"];
  log::Capture logs;
  stop_local_agent(*state);
  EXPECT_TRUE(logs.contains("[hexarn-local] stopping process"));
  EXPECT_NE(::kill(pid, 0), 0) << "the child is gone and reaped";
  EXPECT_EQ(state->process->get(), nullptr);
  EXPECT_EQ(state->stdin_slot->get(), nullptr);
  EXPECT_EQ(next_event(rx), std::nullopt);
  EXPECT_EQ(state->status->get(), AgentRunState::Stopped);
}

TEST(StdioStop, StopThenStartKeepsTheNewChildRunning) {
  FakeAgent fake;
  auto state = state_for(fake);
  for (int round = 0; round < 5; ++round) {
    spawn_local_agent(*state);
    ASSERT_EQ(state->status->get(), AgentRunState::Running);
    stop_local_agent(*state);
  }
  spawn_local_agent(*state);
  auto rx = listen(*state);
  ASSERT_TRUE(write_agent_stdin_line(*state, json_line({{"type", "message"}, {"content", "hello"}})).ok());
  EXPECT_EQ(next_event(rx), (AgentStreamEvent{"delta", R"({"text":"hello"})", "main"}));
  EXPECT_EQ(state->status->get(), AgentRunState::Running);
  EXPECT_EQ(state->launch_count->load(), 6u);
  stop_local_agent(*state);
}

TEST(StdioProtocol, JsonLineAndRunIds) {
  EXPECT_EQ(json_line({{"type", "message"}, {"content", "x"}, {"images", {"a"}}}),
            "{\"content\":\"x\",\"images\":[\"a\"],\"type\":\"message\"}\n");
  EXPECT_EQ(event_run_id(json::parse(R"({"runId":"j-2"})")), "j-2");
  EXPECT_EQ(event_run_id(json::parse(R"({"runId":3})")), "main");
  EXPECT_EQ(event_run_id(json::parse(R"("j-3")")), "main");
}

}  // namespace
}  // namespace talvex::agent

namespace talvex::agent {
namespace {

using namespace testing;

TEST(StdioReaderServices, ReadersRunAsServicesAndEndAtTheirStop) {
  FakeAgent fake;
  auto state = state_for(fake);
  runtime::Services services;
  state->host->launch_reader->with([&](ReaderLauncher& l) { l = services_reader_launcher(services); });
  spawn_local_agent(*state);
  ASSERT_TRUE(eventually([&] { return fake.launches().size() == 1; }));
  EXPECT_TRUE(services.running("hexarn-stdout"));
  EXPECT_TRUE(services.running("hexarn-stderr"));
  // The services' stop at exit ends the readers although the child lives.
  EXPECT_TRUE(services.stop_all(std::chrono::milliseconds(5000)).empty());
  EXPECT_EQ(state->status->get(), AgentRunState::Stopped);
  const int pid = fake.launches().front()["pid"];
  stop_local_agent(*state);
  EXPECT_NE(::kill(pid, 0), 0) << "no child is left";
}

// A reader whose service loop never ran (stopped before it began) still
// runs, cancelled first; one whose loop ran is not run again when dropped.
TEST(StdioReaderServices, AReaderRunsOnceWhetherOrNotItsLoopBegan) {
  struct Counts {
    std::atomic<int> runs{0};
    std::atomic<int> cancels{0};
    std::atomic<bool> cancelled_before_run{false};
    runtime::StopSignal cancelled;
  };
  const auto reader_for = [](Counts& c) {
    return std::make_shared<ReaderRun>(
        [&c] {
          c.cancelled_before_run = c.cancels.load() > 0;
          (void)c.cancelled.wait_for(std::chrono::milliseconds(10000));
          ++c.runs;
        },
        [&c] {
          ++c.cancels;
          c.cancelled.raise();
        });
  };

  Counts unrun;
  reader_for(unrun).reset();
  EXPECT_EQ(unrun.runs, 1);
  EXPECT_EQ(unrun.cancels, 1);
  EXPECT_TRUE(unrun.cancelled_before_run);

  Counts looped;
  {
    runtime::Services services;
    auto reader = reader_for(looped);
    ASSERT_TRUE(services.start("reader", [reader](runtime::ServiceContext& c) { (*reader)(c); }).ok());
    reader.reset();
    EXPECT_TRUE(services.stop_all(std::chrono::milliseconds(10000)).empty());
  }
  EXPECT_EQ(looped.runs, 1);
  EXPECT_EQ(looped.cancels, 1);
}

TEST(StdioReaderServices, ARestartReusesTheReaderNames) {
  FakeAgent fake;
  auto state = state_for(fake);
  runtime::Services services;
  state->host->launch_reader->with([&](ReaderLauncher& l) { l = services_reader_launcher(services); });
  for (int i = 0; i < 3; ++i) {
    spawn_local_agent(*state);
    stop_local_agent(*state);
  }
  EXPECT_LE(services.names().size(), 4u);
  services.stop_all(std::chrono::milliseconds(5000));
}

}  // namespace
}  // namespace talvex::agent
