#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_write.h"
#include "common/log.h"
#include "voice/protocol.h"

namespace talvex::voice {
namespace {

std::string kind_of(const InFrame& frame) {
  if (std::holds_alternative<ResponseFrame>(frame)) return "response";
  if (std::holds_alternative<NotifyFrame>(frame)) return "notify";
  return "request";
}

TEST(VoiceProtocol, FramesDecodeStrictly) {
  struct Case {
    const char* line;
    const char* kind;  // nullptr: invalid
  };
  const Case cases[] = {
      {R"({"type":"notify","method":"event.ready"})", "notify"},
      {R"({"method":"m","type":"notify","jsonrpc":"2.0"})", "notify"},
      {R"({"type":"response","id":"rq-1","result":1,"error":null})", "response"},
      {R"({"type":"request","params":{"deep":[1,2]}})", "request"},
      {R"({"type":"request","id":null,"method":"x"})", "request"},
      {R"({"type":"notify","method":"m"}   )", "notify"},
      {R"({"type":"Notify","method":"m"})", nullptr},
      {R"({"type":"event","method":"m"})", nullptr},
      {R"({"method":"m"})", nullptr},
      {R"({"type":"response","id":7})", nullptr},
      {R"({"type":"response","id":null})", nullptr},
      {R"({"type":"notify","method":"m"} x)", nullptr},
      {R"({"type":"notify","type":"notify","method":"m"})", nullptr},
      {R"({"type":"notify","method":"a","method":"b"})", nullptr},
      {R"({"type":"response","id":"a","result":1,"result":2})", nullptr},
      {R"({"type":"response","id":"a","error":{"code":1.0,"message":"m"}})", nullptr},
      {R"({"type":"response","id":"a","error":{"code":1.5,"message":"m"}})", nullptr},
      {R"({"type":"response","id":"a","error":{"code":3000000000,"message":"m"}})", nullptr},
      {R"({"type":"response","id":"a","error":{"code":-2147483648,"message":"m","x":1}})", "response"},
      {R"({"type":"response","id":"a","error":{"message":"m"}})", nullptr},
      {R"({"type":"response","id":"a","error":"bad"})", nullptr},
      {R"({"type":"request","method":5})", nullptr},
      {R"([1,2])", nullptr},
      {R"(not json)", nullptr},
  };
  for (const Case& c : cases) {
    auto frame = deserialize_in_frame(c.line);
    if (c.kind) {
      ASSERT_TRUE(frame.ok()) << c.line << ": " << frame.error().to_string();
      EXPECT_EQ(kind_of(*frame), c.kind) << c.line;
    } else {
      EXPECT_FALSE(frame.ok()) << c.line;
    }
  }
}

TEST(VoiceProtocol, RepliesAndTheirTexts) {
  auto both = deserialize_in_frame(R"({"type":"response","id":"a","result":1,"error":{"code":-5,"message":"no"}})");
  ASSERT_TRUE(both.ok());
  const VoiceReply failed = reply_of(std::get<ResponseFrame>(*both));
  ASSERT_TRUE(std::holds_alternative<ProtoError>(failed));
  EXPECT_EQ(voice_error_text(std::get<ProtoError>(failed)), "voice error -5: no");

  auto bare = deserialize_in_frame(R"({"type":"response","id":"a","error":null})");
  ASSERT_TRUE(bare.ok());
  const VoiceReply null_result = reply_of(std::get<ResponseFrame>(*bare));
  ASSERT_TRUE(std::holds_alternative<json::Value>(null_result));
  EXPECT_TRUE(std::get<json::Value>(null_result).is_null());
}

TEST(VoiceProtocol, RequestLinesAndIds) {
  std::atomic<std::uint64_t> counter{1};
  EXPECT_EQ(next_request_id(counter), "rq-1");
  EXPECT_EQ(next_request_id(counter), "rq-2");
  auto params = json::parse(R"({"b":1.50,"a":[true]})");
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(request_line("rq-3", "say", *params), R"({"type":"request","id":"rq-3","method":"say","params":{"b":1.50,"a":[true]}})"
                                                  "\n");
  EXPECT_EQ(request_line("rq-4", "ping", std::nullopt), R"({"type":"request","id":"rq-4","method":"ping"})"
                                                        "\n");
  EXPECT_EQ(request_line("rq-5", "ping", json::Value::null()), R"({"type":"request","id":"rq-5","method":"ping"})"
                                                               "\n");
}

struct LineFixture : ::testing::Test {
  LineFixture() {
    context.pending = std::make_shared<Guarded<PendingTable>>();
    context.mark_ready = [this] { ++ready; };
    context.touch_activity = [this] { ++touched; };
    context.emit = [this](const std::string& name, std::string payload) -> Status {
      events.push_back(name + " " + payload);
      return {};
    };
  }
  std::shared_ptr<ReplySlot> wait_for(const std::string& id) {
    return context.pending->with([&](PendingTable& t) { return insert_pending(t, id); });
  }

  log::Capture logs;
  VoiceLineContext context;
  int ready = 0;
  int touched = 0;
  std::vector<std::string> events;
};

TEST_F(LineFixture, NotificationsAreEmittedInOrderAndSomeActFirst) {
  handle_voice_line("  {\"type\":\"notify\",\"method\":\"event.ready\"}\r", context);
  handle_voice_line(R"({"type":"notify","method":"event.transcript","params":[1, 2]})", context);
  handle_voice_line(R"({"type":"notify","method":"event.transcripts"})", context);
  handle_voice_line("   ", context);
  handle_voice_line("", context);
  handle_voice_line(R"({"type":"request","id":"x","method":"m","params":{"a":1}})", context);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(touched, 1);
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(talvex-voice:event {"method":"event.ready","params":null})",
                        R"(talvex-voice:event {"method":"event.transcript","params":[1,2]})",
                        R"(talvex-voice:event {"method":"event.transcripts","params":null})",
                    }));
  EXPECT_TRUE(logs.contains("[talvex-voice] ready"));
  EXPECT_TRUE(logs.contains("[talvex-voice] ignoring inbound request"));
  EXPECT_EQ(logs.messages().size(), 2u);
}

TEST_F(LineFixture, ResponsesSettleTheirRequestOnce) {
  auto first = wait_for("rq-1");
  auto second = wait_for("rq-2");
  handle_voice_line(R"({"type":"response","id":"rq-1","result":{"ok":true}})", context);
  handle_voice_line(R"({"type":"response","id":"rq-1","result":2})", context);
  handle_voice_line(R"({"type":"response","id":7})", context);
  VoiceReply reply;
  ASSERT_EQ(first->wait(std::chrono::milliseconds(0), reply), ReplySlot::Outcome::Answered);
  EXPECT_EQ(json::Writer().lossless(std::get<json::Value>(reply)).take(), R"({"ok":true})");
  EXPECT_TRUE(logs.contains("[talvex-voice] response for unknown id rq-1"));
  EXPECT_TRUE(logs.contains("[talvex-voice] parse error: "));
  EXPECT_TRUE(logs.contains(R"(line={"type":"response","id":7})"));

  context.pending->with([](PendingTable& t) { fail_all_pending(t, kProcessExited); });
  ASSERT_EQ(second->wait(std::chrono::milliseconds(0), reply), ReplySlot::Outcome::Answered);
  EXPECT_EQ(voice_error_text(std::get<ProtoError>(reply)), "voice error -32603: talvex-voice process exited");
  EXPECT_TRUE(context.pending->with([](PendingTable& t) { return t.empty(); }));
}

TEST_F(LineFixture, AFailedEmitIsLoggedAfterTheActions) {
  context.emit = [](const std::string&, std::string) -> Status { return fail("no window"); };
  handle_voice_line(R"({"type":"notify","method":"event.interrupted"})", context);
  EXPECT_EQ(touched, 1);
  EXPECT_TRUE(logs.contains("[talvex-voice] emit failed: no window"));
}

TEST(VoiceProtocol, ADroppedSlotTellsItsWaiter) {
  PendingTable table;
  auto slot = insert_pending(table, "rq-1");
  auto replaced = insert_pending(table, "rq-1");
  VoiceReply reply;
  EXPECT_EQ(slot->wait(std::chrono::milliseconds(0), reply), ReplySlot::Outcome::Dropped);
  EXPECT_EQ(replaced->wait(std::chrono::milliseconds(1), reply), ReplySlot::Outcome::TimedOut);
}

}  // namespace
}  // namespace talvex::voice
