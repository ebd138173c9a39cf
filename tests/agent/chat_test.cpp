#include "agent/chat.h"

#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "agent/event_stream.h"
#include "agent/local_agent.h"
#include "agent/stdio_protocol.h"
#include "common/log.h"
#include "fake_agent.h"
#include "runtime/tasks.h"

namespace talvex::agent {
namespace {

using namespace testing;
using nlohmann::json;

// The page's side of a turn: what it was sent; it can stop listening.
struct Page {
  std::mutex mutex;
  std::vector<json> events;
  bool listening = true;
  std::function<void(const json&)> on_event;
  EventSink sink() {
    return [this](const nlohmann::ordered_json& event) {
      const json plain = json::parse(event.dump());
      {
        std::lock_guard lock(mutex);
        events.push_back(plain);
      }
      if (on_event) on_event(plain);
      return listening;
    };
  }
  std::vector<json> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
};

class StdioChat : public ::testing::Test {
 protected:
  void start(const json& scenario, std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    fake.set_scenario(json{{"stdio", scenario}});
    state = std::make_shared<HexarnLocalState>(quick_host(), grace);
    state->executable_path->with([&](std::filesystem::path& p) { p = fake.exe(); });
    spawn_local_agent(*state);
    ASSERT_EQ(state->status->get(), AgentRunState::Running);
  }
  void TearDown() override {
    if (state) stop_local_agent(*state);
  }
  Status turn(Page& page, const std::string& message, std::vector<std::string> images = {}) {
    return stream_agent_chat(*state, tasks, "stdio-session", message, images, page.sink());
  }
  std::size_t stop_lines() {
    const auto lines = fake.stdin_lines();
    return std::count(lines.begin(), lines.end(), R"({"type":"cancel"})");
  }
  FakeAgent fake;
  runtime::Tasks tasks;
  std::shared_ptr<HexarnLocalState> state;
};

TEST_F(StdioChat, EventsPassUnchangedUntilDone) {
  start(json::parse(R"({"reply": [{"event": {"type": "delta", "data": {"text": "{content}"}, "runId": "r1"}},
                                  {"out": "not json"}, {"event": {"type": "done", "data": {"ok": 1}}},
                                  {"event": {"type": "delta", "data": "late"}}]})"));
  Page page;
  ASSERT_TRUE(turn(page, "hi", {"img-1"}).ok());
  EXPECT_EQ(page.seen(), (std::vector<json>{json::parse(R"({"event":"delta","data":"{\"text\":\"hi\"}","runId":"r1"})"),
                                            json::parse(R"({"event":"output","data":"{\"text\":\"not json\"}"})"),
                                            json::parse(R"({"event":"done","data":"{\"ok\":1}","runId":"main"})")}));
  EXPECT_EQ(fake.stdin_lines().front(), R"({"content":"hi","images":["img-1"],"type":"message"})");
  EXPECT_EQ(state->active_turn_count->load(), 0u);
  EXPECT_GT(state->last_activity_ms->load(), 0u);
  EXPECT_FALSE(state->active_turn->get().has_value());
}

TEST_F(StdioChat, AnErrorEndsTheTurnAndNoImagesMeansNoMember) {
  start(json::parse(R"({"reply": [{"event": {"type": "error", "data": {"message": "bad"}}}]})"));
  Page page;
  ASSERT_TRUE(turn(page, "x", {}).ok());
  EXPECT_EQ(page.seen().size(), 1u);
  EXPECT_EQ(fake.stdin_lines().front(), R"({"content":"x","type":"message"})");
}

TEST_F(StdioChat, TheSecondTurnWaitsForTheFirst) {
  start(json::parse(R"({"on_content": {"one": [{"event": {"type": "delta", "data": 1}}, {"sleep_ms": 200},
                                               {"event": {"type": "done"}}]}})"));
  Page first, second;
  std::promise<void> first_delta;
  std::optional<std::size_t> lines_at_first_done;
  first.on_event = [&](const json& e) {
    if (e["event"] == "delta") first_delta.set_value();
    if (e["event"] == "done") lines_at_first_done = fake.stdin_lines().size();
  };
  auto one = std::async(std::launch::async, [&] { return turn(first, "one"); });
  first_delta.get_future().wait();
  auto two = std::async(std::launch::async, [&] { return turn(second, "two"); });
  EXPECT_TRUE(one.get().ok());
  EXPECT_TRUE(two.get().ok());
  EXPECT_EQ(lines_at_first_done, std::optional<std::size_t>(1)) << "the second message came only after the first answer";
  EXPECT_EQ(fake.stdin_lines().size(), 2u);
  EXPECT_EQ(second.seen().back()["event"], "done");
}

TEST_F(StdioChat, TwoCancelsWriteOneStopAndAnIgnoredStopTimesOut) {
  start(json::parse(R"({"ignore_cancel": true, "on_content": {"hold": [{"event": {"type": "delta", "data": 1}}]}})"),
        std::chrono::milliseconds(300));
  EXPECT_EQ(cancel_turn(*state).value_or(true), false) << "no turn streaming";
  Page page;
  std::promise<void> delta;
  page.on_event = [&](const json& e) {
    if (e["event"] == "delta") delta.set_value();
  };
  log::Capture logs;
  auto running = std::async(std::launch::async, [&] { return turn(page, "hold"); });
  delta.get_future().wait();
  EXPECT_EQ(cancel_turn(*state).value_or(false), true);
  EXPECT_EQ(cancel_turn(*state).value_or(false), true);
  EXPECT_TRUE(running.get().ok());
  EXPECT_EQ(page.seen().back(),
            json::parse(R"({"event":"error","data":"{\"message\":\"The agent did not stop the turn in time\"}"})"));
  EXPECT_TRUE(logs.contains("[hexarn-local/stdio] a stopped turn did not end in time; releasing the stream"));
  EXPECT_TRUE(eventually([&] { return fake.stdin_lines().size() == 2; }));
  EXPECT_EQ(stop_lines(), 1u);
  // The next turn runs.
  Page next;
  ASSERT_TRUE(turn(next, "again").ok());
  EXPECT_EQ(next.seen().back()["event"], "done");
  EXPECT_EQ(state->active_turn_count->load(), 0u);
}

TEST_F(StdioChat, APageThatStopsListeningStopsTheTurnOnce) {
  start(json::parse(R"({"on_content": {"go": [{"event": {"type": "delta", "data": 1}},
                                              {"event": {"type": "delta", "data": 2}}]}})"));
  Page page;
  page.listening = false;
  log::Capture logs;
  ASSERT_TRUE(turn(page, "go").ok());
  EXPECT_EQ(page.seen().back(), json::parse(R"({"event":"done","data":"{\"cancelled\":true}","runId":"main"})"));
  EXPECT_TRUE(logs.contains("[hexarn-local/stdio] the bar stopped listening to this turn; stopping it"));
  EXPECT_EQ(stop_lines(), 1u);
}

TEST_F(StdioChat, AnAgentStopMidTurnEndsItWithoutAnError) {
  start(json::parse(R"({"on_content": {"hold": [{"event": {"type": "delta", "data": 1}}]}})"));
  Page page;
  std::promise<void> delta;
  page.on_event = [&](const json& e) {
    if (e["event"] == "delta") delta.set_value();
  };
  auto running = std::async(std::launch::async, [&] { return turn(page, "hold"); });
  delta.get_future().wait();
  stop_local_agent(*state);
  EXPECT_TRUE(running.get().ok());
  EXPECT_EQ(page.seen().size(), 1u);
  EXPECT_EQ(state->active_turn_count->load(), 0u);
}

TEST(StdioChatWithoutAgent, FailsAtOnce) {
  HexarnLocalState state(quick_host());
  runtime::Tasks tasks;
  Page page;
  const auto s = stream_agent_chat(state, tasks, "s", "m", {}, page.sink());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "hexarn stdio process is not running");
  EXPECT_FALSE(state.active_turn->get().has_value());
  EXPECT_EQ(state.active_turn_count->load(), 0u);
  EXPECT_EQ(create_session(state, "p").value_or(""), "stdio-session");
  EXPECT_EQ(send_control(state, json::parse(R"({"type":"approval","id":"a","decision":"once"})")).value_or(true), false);
}

// The HTTP transport against the fake's serve mode.
class HttpChat : public ::testing::Test {
 protected:
  void start(const json& serve) {
    json scenario = {{"serve", serve}};
    scenario["serve"]["health"] = {{"ready_after", 0}};
    fake.set_scenario(scenario);
    auto host = quick_host({{"TALVEX_HEXARN_TRANSPORT", "http"}});
    host.settings.readiness_interval = std::chrono::milliseconds(20);
    host.settings.readiness_attempts = 250;
    state = state_for(fake, std::move(host));
    spawn_local_agent(*state);
    ASSERT_EQ(state->status->get(), AgentRunState::Running);
  }
  void TearDown() override {
    if (state) stop_local_agent(*state);
  }
  std::vector<json> requests(const std::string& path) {
    std::vector<json> out;
    for (const auto& r : fake.with_key("http")) {
      if (r["http"] == path) out.push_back(json::parse(r["body"].get<std::string>()));
    }
    return out;
  }
  FakeAgent fake;
  runtime::Tasks tasks;
  std::shared_ptr<HexarnLocalState> state;
};

// A chunk the fake sends as raw bytes.
json hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return {{"hex", out}};
}

struct StreamCase {
  const char* name;
  json chunks;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(HttpChat, EventStreams) {
  const std::vector<StreamCase> cases = {
      {"last data line wins", json::array({"event: delta\ndata: a\ndata:  b \n\n", "event: done\ndata: {}\n\n"}),
       {{"delta", "b"}, {"done", "{}"}}},
      {"data without event ignored", json::array({"data: x\n\n", "event: tick\n\n", "event: done\n\n"}),
       {{"tick", ""}, {"done", ""}}},
      {"CRLF, split between chunks",
       json::array({"event: delta\r\ndata: c\r\n\r", "\nevent: done\r", "\n\r\n"}),
       {{"delta", "c"}, {"done", ""}}},
      {"a character split across chunks",
       json::array({hex("event: delta\ndata: \xe2\x82"), hex("\xac!\n\n"), "event: done\n\n"}),
       {{"delta", "\xe2\x82\xac!"}, {"done", ""}}},
      {"no done", json::array({"event: delta\ndata: z\n\n", "event: half"}), {{"delta", "z"}, {"done", ""}}},
  };
  start(json{{"chat", {{"chunks", json::array()}}}});
  for (const auto& c : cases) {
    fake.set_scenario(json{{"serve", {{"chat", {{"chunks", c.chunks}}}}}});
    // The fake reads its scenario at start: give it its own server per case.
    stop_local_agent(*state);
    spawn_local_agent(*state);
    ASSERT_EQ(state->status->get(), AgentRunState::Running) << c.name;
    Page page;
    ASSERT_TRUE(stream_agent_chat(*state, tasks, "s-1", "m", {}, page.sink()).ok()) << c.name;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : page.seen()) got.emplace_back(e["event"], e["data"]);
    EXPECT_EQ(got, c.events) << c.name;
  }
  EXPECT_EQ(state->active_turn_count->load(), 0u);
}

TEST_F(HttpChat, RequestBodies) {
  start(json::object());
  Page page;
  ASSERT_TRUE(stream_agent_chat(*state, tasks, "s-9", "hello", {}, page.sink()).ok());
  ASSERT_TRUE(stream_agent_chat(*state, tasks, "s-9", "pic", {"data:x"}, page.sink()).ok());
  const auto bodies = requests("/v1/agent/chat");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], json::parse(R"({"session_id":"s-9","message":"hello","stream":true})"));
  EXPECT_EQ(bodies[1]["media"], json::parse(R"([{"type":"IMAGE","url":"data:x"}])"));
  EXPECT_EQ(cancel_turn(*state).value_or(true), false) << "HTTP turns cannot be cancelled";
  EXPECT_EQ(send_control(*state, json::parse(R"({"type":"approval","id":"bad id!","decision":"x"})")).value_or(true),
            false);
}

TEST_F(HttpChat, AFailingStatusIsAnEventAndTheError) {
  start(json{{"chat", {{"status", 500}, {"chunks", json::array({"boom"})}}}});
  Page page;
  const auto s = stream_agent_chat(*state, tasks, "s", "m", {}, page.sink());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "HTTP 500: boom");
  EXPECT_EQ(page.seen(), std::vector<json>{json::parse(R"({"event":"error","data":"HTTP 500: boom"})")});
}

struct SessionCase {
  const char* name;
  json session;
  std::optional<std::string> prompt;
  std::string expected;  // the id, or the error
  std::optional<json> body;
};

TEST_F(HttpChat, Sessions) {
  const std::vector<SessionCase> cases = {
      {"prompt", json::object(), "Be brief.", "s-1", json::parse(R"({"system_prompt":"Be brief."})")},
      {"blank prompt", json::object(), "", "s-1", json::object()},
      {"no prompt", {{"body", R"({"session_id":"abc","x":1})"}}, std::nullopt, "abc", json::object()},
      {"no session id", {{"body", R"({"id":"abc"})"}}, std::nullopt, "no session_id in response", std::nullopt},
      {"not found", {{"status", 404}}, std::nullopt, "Session create failed: HTTP 404 Not Found", std::nullopt},
      {"odd status", {{"status", 599}}, std::nullopt, "Session create failed: HTTP 599 <unknown status code>",
       std::nullopt},
  };
  start(json::object());
  for (const auto& c : cases) {
    fake.set_scenario(json{{"serve", {{"session", c.session}}}});
    stop_local_agent(*state);
    spawn_local_agent(*state);
    const auto id = create_session(*state, c.prompt);
    EXPECT_EQ(id.ok() ? *id : id.error(), c.expected) << c.name;
    if (c.body) {
      const auto sent = requests("/v1/agent/session");
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.back(), *c.body) << c.name;
    }
  }
  stop_local_agent(*state);
  EXPECT_EQ(create_session(*state, std::nullopt).error(), "Local AI agent is not running");
  Page page;
  EXPECT_EQ(stream_agent_chat(*state, tasks, "s", "m", {}, page.sink()).error(), "Local AI agent is not running");
}

struct ControlCase {
  const char* name;
  std::string line;
  std::string outcome;  // "true", or the error
  std::optional<std::string> written;
};

TEST_F(StdioChat, ControlLines) {
  start(json::object());
  const std::string id80(80, 'a'), id81(81, 'a');
  const std::vector<ControlCase> cases = {
      {"once", R"({"type":"approval","id":"ap-1","decision":"once"})", "true",
       R"({"decision":"once","id":"ap-1","type":"approval"})"},
      {"main is the chat turn", R"({"type":"approval","id":"a","decision":"deny","runId":"main"})", "true",
       R"({"decision":"deny","id":"a","type":"approval"})"},
      {"a job", R"({"type":"approval","id":"a","decision":"always","runId":"j-7"})", "true",
       R"({"decision":"always","id":"a","runId":"j-7","type":"approval"})"},
      {"80-byte id", R"({"type":"approval","id":")" + id80 + R"(","decision":"once"})", "true", std::nullopt},
      {"81-byte id", R"({"type":"approval","id":")" + id81 + R"(","decision":"once"})", "invalid approval id",
       std::nullopt},
      {"letter case", R"({"type":"approval","id":"a","decision":"Once"})", "invalid approval decision", std::nullopt},
      {"bad job id", R"({"type":"approval","id":"a","decision":"once","runId":"j-/"})", "invalid job id",
       std::nullopt},
      {"not an approval", R"({"type":"message","id":"a","decision":"once"})", "only approval answers can be sent",
       std::nullopt},
      {"not an object", R"([1])", "only approval answers can be sent", std::nullopt},
      {"no id", R"({"type":"approval","decision":"once"})", "invalid approval id", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto before = fake.stdin_lines().size();
    const auto r = send_control(*state, json::parse(c.line));
    EXPECT_EQ(r.ok() ? (*r ? "true" : "false") : r.error(), c.outcome) << c.name;
    if (c.written) {
      ASSERT_TRUE(eventually([&] { return fake.stdin_lines().size() == before + 1; })) << c.name;
      EXPECT_EQ(fake.stdin_lines().back(), *c.written) << c.name;
    }
  }
}

TEST(EventStreamDecoder, KeepsBytesUntilABlockIsWhole) {
  EventStreamDecoder decoder;
  EXPECT_TRUE(decoder.feed("event: a\r").empty());
  EXPECT_TRUE(decoder.feed("\ndata: \xc3").empty());
  EXPECT_TRUE(decoder.feed("\xa9\r").empty());
  EXPECT_EQ(decoder.feed("\n\r\nevent: b\n\n"),
            (std::vector<StreamBlock>{{"a", "\xc3\xa9"}, {"b", ""}}));
  EXPECT_EQ(decoder.feed("event: c\ndata: \xff\n\n"), (std::vector<StreamBlock>{{"c", "\xef\xbf\xbd"}}));
}

}  // namespace
}  // namespace talvex::agent
