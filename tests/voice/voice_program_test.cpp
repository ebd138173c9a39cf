#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_write.h"
#include "common/log.h"
#include "runtime/services.h"
#include "support/env_path.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "voice/voice_program.h"

namespace talvex::voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
  return talvex::testing::wait_until(done, limit);
}

// The fake program copied into a folder of its own, a record wired to it,
// and a host whose events and lease calls are counted.
struct VoiceFixture : ::testing::Test {
  VoiceFixture() {
    fs::copy_file(talvex::testing::env_path("TALVEX_FAKE_VOICE"), exe());
    record.binary_path->with([&](fs::path& p) { p = exe(); });
    record.settings.ready_poll = 5ms;
    record.settings.ready_polls = 200;
    record.settings.request_limit = 5000ms;
    host.services = &services;
    host.emit = [this](const std::string& name, std::string payload) -> Status {
      std::lock_guard lock(mutex);
      events.push_back(name + " " + payload);
      return {};
    };
    host.touch_activity = [this] { ++touches; };
    host.end_lease = [this] { ++ends; };
  }
  // The readers emit into `events` until they end: join them before it goes.
  ~VoiceFixture() override {
    stop_voice_program(record, host);
    services.stop_all(5000ms);
  }

  fs::path exe() const { return dir.path() / "talvex-voice"; }
  void scenario(const Json& s) const { std::ofstream(exe().string() + ".scenario.json") << s.dump(); }
  std::vector<std::string> stdin_lines() const {
    std::ifstream in(exe().string() + ".record", std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  VoiceProgramStatus status() const { return record.status->get(); }
  std::string start() { return talvex_voice_start(record, host); }
  std::string send(const std::string& method, const char* params = nullptr) {
    std::optional<talvex::json::Value> p;
    if (params) p = *talvex::json::parse(params);
    auto answer = talvex_voice_send(record, host, method, p);
    if (!answer.ok()) return "error: " + answer.error();
    return talvex::json::Writer().lossless(*answer).take();
  }
  int events_named(const std::string& prefix) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& e : events) n += e.starts_with(prefix);
    return n;
  }

  talvex::testing::TempDir dir;
  runtime::Services services;
  TalvexVoiceRecord record;
  VoiceHost host;
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> touches{0};
  std::atomic<int> ends{0};
};

const Json kReady = {{"start", Json::array({{{"notify", "event.ready"}}})}};

TEST_F(VoiceFixture, StartFailuresShowInTheSnapshot) {
  record.binary_path->with([](fs::path& p) { p.clear(); });
  EXPECT_EQ(start(), R"({"status":"error","error":"binary path not set"})");
  EXPECT_EQ(voice_status_snapshot_json(record), R"({"status":"error","error":"binary path not set"})");
  stop_voice_program(record, host);
  EXPECT_EQ(voice_status_snapshot_json(record), R"({"status":"stopped","error":null})");

  const fs::path missing = dir.path() / "nothing";
  record.binary_path->with([&](fs::path& p) { p = missing; });
  EXPECT_EQ(start(), R"({"status":"error","error":"binary missing at )" + missing.string() + R"("})");

  // A directory can be stat-ed but not run.
  record.binary_path->with([&](fs::path& p) { p = dir.path(); });
  const Json answer = Json::parse(start());
  EXPECT_EQ(answer["status"], "error");
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("spawn failed: ")) << answer;
}

TEST_F(VoiceFixture, StartWaitsForReadyAndALaterReadyStillCounts) {
  scenario({{"start", Json::array({{{"sleep_ms", 120}}, {{"notify", "event.ready"}}})}});
  log::Capture logs;
  // The polls are counted: the start must stop polling once running, well
  // before its 200 polls are spent.
  std::atomic<int> polls{0};
  record.settings.sleep = [&polls](std::chrono::milliseconds d) {
    ++polls;
    std::this_thread::sleep_for(d);
  };
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(start(), R"({"status":"running","error":null})");
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 120ms);
  EXPECT_LT(polls.load(), record.settings.ready_polls);
  EXPECT_GE(polls.load(), 1);
  EXPECT_TRUE(logs.contains("[talvex-voice] spawning " + exe().string()));
  // Running is set before the ready log and the event: wait for the event.
  ASSERT_TRUE(eventually([&] { return events_named("talvex-voice:event") >= 1; }));
  EXPECT_TRUE(logs.contains("[talvex-voice] ready"));
  EXPECT_EQ(events_named(R"(talvex-voice:event {"method":"event.ready","params":null})"), 1);

  // Never ready within the polls: "starting", then running once it is.
  stop_voice_program(record, host);
  scenario({{"start", Json::array({{{"sleep_ms", 300}}, {{"notify", "event.ready"}}})}});
  record.settings.ready_polls = 2;
  EXPECT_EQ(start(), R"({"status":"starting","error":null})");
  EXPECT_TRUE(eventually([&] { return status() == VoiceProgramStatus::Running; }));
}

TEST_F(VoiceFixture, OverlappingStartsRunOneProgram) {
  scenario({{"start", Json::array({{{"sleep_ms", 100}}, {{"notify", "event.ready"}}})}});
  log::Capture logs;
  auto first = std::async(std::launch::async, [&] { return start(); });
  auto second = std::async(std::launch::async, [&] { return start(); });
  const std::string a = first.get(), b = second.get();
  EXPECT_TRUE(a == R"({"status":"running","error":null})" || b == R"({"status":"running","error":null})");
  // One program: one spawn and one ready event. The status turns running
  // before the reader emits the event, so the event is waited for.
  const auto messages = logs.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.starts_with("[talvex-voice] spawning"); }),
            1);
  ASSERT_TRUE(eventually([&] { return events_named("talvex-voice:event") >= 1; }));
  EXPECT_EQ(events_named("talvex-voice:event"), 1);
}

TEST_F(VoiceFixture, RequestsCarryIdsAcrossRestartsAndTheirAnswers) {
  Json s = kReady;
  s["on"] = {{"echo", Json::array({{{"result", {{"n", 1}}}}})},
             {"oops", Json::array({{{"error", {{"code", 4}, {"message", "bad"}}}}})},
             {"nothing", Json::array({{{"out", R"({"type":"response","id":"{id}"})"}}})}};
  scenario(s);
  EXPECT_EQ(send("echo"), "error: talvex-voice not running");
  EXPECT_EQ(touches, 0);
  EXPECT_EQ(start(), R"({"status":"running","error":null})");
  EXPECT_EQ(send("echo", R"({"a":[1.0]})"), R"({"n":1})");
  EXPECT_EQ(send("oops", "null"), "error: voice error 4: bad");
  EXPECT_EQ(send("nothing"), "null");
  EXPECT_EQ(touches, 3);
  stop_voice_program(record, host);
  EXPECT_EQ(start(), R"({"status":"running","error":null})");
  EXPECT_EQ(send("echo"), R"({"n":1})");
  ASSERT_TRUE(eventually([&] { return stdin_lines().size() == 4; }));
  EXPECT_EQ(stdin_lines(), (std::vector<std::string>{
                               R"({"type":"request","id":"rq-1","method":"echo","params":{"a":[1.0]}})",
                               R"({"type":"request","id":"rq-2","method":"oops"})",
                               R"({"type":"request","id":"rq-3","method":"nothing"})",
                               R"({"type":"request","id":"rq-4","method":"echo"})",
                           }));
}

TEST_F(VoiceFixture, ARequestWithoutAnswerTimesOutAndLeavesNoEntry) {
  scenario(kReady);
  record.settings.request_limit = 50ms;
  ASSERT_EQ(start(), R"({"status":"running","error":null})");
  EXPECT_EQ(send("silence"), "error: voice request timed out");
  EXPECT_TRUE(record.pending->with([](PendingTable& t) { return t.empty(); }));
}

TEST_F(VoiceFixture, StopFailsWaitingRequestsAndEndsTheLease) {
  scenario(kReady);
  ASSERT_EQ(start(), R"({"status":"running","error":null})");
  auto one = std::async(std::launch::async, [&] { return send("a"); });
  auto two = std::async(std::launch::async, [&] { return send("b"); });
  // Both written, not only registered: a stop between the two fails the
  // write instead of the request.
  ASSERT_TRUE(eventually([&] { return stdin_lines().size() == 2; }));
  ASSERT_EQ(record.pending->with([](PendingTable& t) { return t.size(); }), 2u);
  log::Capture logs;
  stop_voice_program(record, host);
  EXPECT_EQ(one.get(), "error: voice error -32603: talvex-voice stopped");
  EXPECT_EQ(two.get(), "error: voice error -32603: talvex-voice stopped");
  EXPECT_EQ(voice_status_snapshot_json(record), R"({"status":"stopped","error":null})");
  EXPECT_EQ(record.child->get(), nullptr);
  EXPECT_EQ(record.stdin_writer->get(), nullptr);
  EXPECT_TRUE(logs.contains("[talvex-voice] stopping"));
  EXPECT_GE(ends, 1);
}

TEST_F(VoiceFixture, AProgramThatEndsFailsItsRequestsAndANewStartWorks) {
  Json s = kReady;
  s["on"] = {{"die", Json::array({{{"stderr", "  going"}}, {{"exit", 3}}})}};
  scenario(s);
  log::Capture logs;
  ASSERT_EQ(start(), R"({"status":"running","error":null})");
  EXPECT_EQ(send("die"), "error: voice error -32603: talvex-voice process exited");
  EXPECT_TRUE(eventually([&] { return status() == VoiceProgramStatus::Stopped; }));
  EXPECT_TRUE(eventually([&] { return logs.contains("[talvex-voice/stderr]   going"); }));
  EXPECT_TRUE(logs.contains("[talvex-voice] stdout closed"));
  EXPECT_EQ(send("die"), "error: talvex-voice not running");
  EXPECT_EQ(start(), R"({"status":"running","error":null})");
}

TEST_F(VoiceFixture, BadUtf8IsReadOnAndAStaleReaderChangesNothing) {
  Json s = {{"start", Json::array({{{"hex", "ff41"}}, {{"notify", "event.ready"}}})}};
  scenario(s);
  log::Capture logs;
  ASSERT_EQ(start(), R"({"status":"running","error":null})");
  EXPECT_TRUE(logs.contains("[talvex-voice] parse error: "));

  // An install replaced the status while the first program still runs: the
  // new start's program is the one that counts.
  record.status->with([](VoiceProgramStatus& st) { st = VoiceProgramStatus::Stopped; });
  ASSERT_EQ(start(), R"({"status":"running","error":null})");
  EXPECT_TRUE(eventually([&] { return logs.contains("[talvex-voice] stdout closed"); }));
  EXPECT_EQ(status(), VoiceProgramStatus::Running);
}

TEST_F(VoiceFixture, AWriteAfterTheProgramWentFailsCleanly) {
  scenario(kReady);
  ASSERT_EQ(start(), R"({"status":"running","error":null})");
  // The pipe stays open here, so the program does not see the end of its
  // input and exit, which would change the status under the send.
  std::shared_ptr<VoiceStdin> kept;
  record.stdin_writer->with([&](std::shared_ptr<VoiceStdin>& w) { kept = std::exchange(w, nullptr); });
  EXPECT_EQ(send("x"), "error: stdin closed");
  EXPECT_TRUE(record.pending->with([](PendingTable& t) { return t.empty(); }));
}

}  // namespace
}  // namespace talvex::voice
