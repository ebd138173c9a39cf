#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

#include "common/base64.h"
#include "commands/registry.h"
#include "speech/speech.h"
#include "speech/tts_oneshot.h"
#include "support/command_app.h"
#include "support/temp_dir.h"

namespace talvex::speech {
namespace {

using talvex::testing::call;

// The speech service on loopback: records each request and answers MP3
// bytes, an error body or nothing.
struct Service {
  struct Seen {
    std::string voice, format, key, content_type, accept, body;
  };
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<Seen> seen;
  int status = 200;
  std::string answer = std::string("ID3\x00\x01\xff", 6);

  Service() {
    server.Post(R"(/v1/text-to-speech/([^/]+)/stream)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      seen.push_back({req.matches[1], req.get_param_value("output_format"), req.get_header_value("xi-api-key"),
                      req.get_header_value("Content-Type"), req.get_header_value("Accept"), req.body});
      res.status = status;
      res.set_content(answer, status == 200 ? "audio/mpeg" : "application/json");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop before the loop runs would be missed and leave it accepting.
    while (!server.is_running()) std::this_thread::yield();
  }
  ~Service() {
    server.stop();
    thread.join();
  }
  std::string host() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::size_t requests() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
};

class TtsOneShot : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.host = service_.host();
    ports_.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
  }
  Result<std::string> speak(ElevenLabsTtsArgs args) { return tts_elevenlabs_speak(args, ports_); }
  static ElevenLabsTtsArgs text(std::string t, std::optional<std::string> key = "key-1") {
    ElevenLabsTtsArgs a;
    a.text = std::move(t);
    a.api_key = std::move(key);
    return a;
  }

  Service service_;
  TtsOneShotPorts ports_;
  std::map<std::string, std::string> env_;
};

TEST_F(TtsOneShot, SendsTheRequestAndAnswersBase64) {
  auto answer = speak(text("  Hi \"you\"  ", " key-1 "));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"audio_base64":")" + base64::encode(service_.answer) + R"(","mime_type":"audio/mpeg"})");
  ASSERT_EQ(service_.requests(), 1u);
  const auto& s = service_.seen[0];
  EXPECT_EQ(s.voice, "21m00Tcm4TlvDq8ikWAM");
  EXPECT_EQ(s.format, "mp3_44100_128");
  EXPECT_EQ(s.key, "key-1");
  EXPECT_EQ(s.content_type, "application/json");
  EXPECT_EQ(s.accept, "audio/mpeg");
  EXPECT_EQ(s.body,
            R"({"text":"Hi \"you\"","model_id":"eleven_turbo_v2_5","voice_settings":{"stability":0.5,)"
            R"("similarity_boost":0.75,"style":0.0,"use_speaker_boost":true,"speed":1.0}})");
}

TEST_F(TtsOneShot, ClampsAndIds) {
  struct Case {
    std::optional<float> stability, similarity, style, speed;
    std::optional<bool> boost;
    const char* settings;
  };
  const std::vector<Case> cases = {
      {1.5f, -0.3f, 0.25f, 2.0f, false,
       R"({"stability":1.0,"similarity_boost":0.0,"style":0.25,"use_speaker_boost":false,"speed":1.2})"},
      {0.3f, 1.0f, 7.0f, 0.5f, std::nullopt,
       R"({"stability":0.3,"similarity_boost":1.0,"style":1.0,"use_speaker_boost":true,"speed":0.7})"},
      {std::nanf(""), std::nullopt, -1.0f, 0.9f, true,
       R"({"stability":0.5,"similarity_boost":0.75,"style":0.0,"use_speaker_boost":true,"speed":0.9})"},
  };
  for (const auto& c : cases) {
    auto a = text("x");
    a.stability = c.stability;
    a.similarity_boost = c.similarity;
    a.style = c.style;
    a.speed = c.speed;
    a.use_speaker_boost = c.boost;
    a.voice_id = " my voice+1 ";
    a.model_id = "   ";
    ASSERT_TRUE(speak(a).ok());
    EXPECT_EQ(service_.seen.back().body,
              std::string(R"({"text":"x","model_id":"eleven_turbo_v2_5","voice_settings":)") + c.settings + "}");
    EXPECT_EQ(service_.seen.back().voice, "my voice+1");  // sent as my%20voice%2B1
  }
  auto a = text("x");
  a.model_id = " eleven_v3 ";
  ASSERT_TRUE(speak(a).ok());
  EXPECT_NE(service_.seen.back().body.find(R"("model_id":"eleven_v3")"), std::string::npos);
}

TEST_F(TtsOneShot, KeysAndRefusals) {
  EXPECT_EQ(speak(text("   ", std::nullopt)).error(), "text is required");
  EXPECT_EQ(speak(text("hi", "   ")).error(), "ElevenLabs API key missing");
  EXPECT_EQ(speak(text("hi", std::nullopt)).error(), "ElevenLabs API key missing");
  EXPECT_EQ(speak(text("hi", "ab\r\nX-Evil: 1")).error(), "elevenlabs request failed: invalid API key");
  env_["ELEVENLABS_API_KEY"] = "env\nkey";
  EXPECT_EQ(speak(text("hi", std::nullopt)).error(), "elevenlabs request failed: invalid API key");
  EXPECT_EQ(service_.requests(), 0u);

  env_["ELEVENLABS_API_KEY"] = "from-env";
  ASSERT_TRUE(speak(text("hi", "  ")).ok());
  EXPECT_EQ(service_.seen.back().key, "from-env");
  // An empty variable is the empty key, still sent.
  env_["ELEVENLABS_API_KEY"] = "";
  ASSERT_TRUE(speak(text("hi", std::nullopt)).ok());
  EXPECT_EQ(service_.requests(), 2u);
  EXPECT_EQ(service_.seen.back().key, "");
}

TEST_F(TtsOneShot, ServiceFailures) {
  service_.status = 401;
  service_.answer = R"({"detail":{"status":"invalid_api_key","message":")" + std::string(300, 'm') + R"("}})";
  EXPECT_EQ(speak(text("hi")).error(), "elevenlabs 401 Unauthorized: " + service_.answer);
  service_.status = 200;
  service_.answer.clear();
  EXPECT_EQ(speak(text("hi")).error(), "elevenlabs returned empty audio");
  ports_.host = "http://127.0.0.1:1";
  const auto refused = speak(text("hi"));
  EXPECT_EQ(refused.error().rfind("elevenlabs request failed: ", 0), 0u) << refused.error();
}

TEST_F(TtsOneShot, ThroughTheDispatchInBothArgumentShapes) {
  use_tts_oneshot_ports(ports_);
  talvex::testing::TempDir dir;
  auto registry = std::make_shared<commands::Registry>();
  ASSERT_TRUE(register_speech_commands(*registry).ok());
  auto app = talvex::testing::command_app(registry, dir.path());
  const std::string ok = R"(ok {"audio_base64":")" + base64::encode(service_.answer) + R"(","mime_type":"audio/mpeg"})";
  EXPECT_EQ(call(*app, "tts_elevenlabs_speak", {{"args", {{"text", "hi"}, {"api_key", "k"}}}}), ok);
  EXPECT_EQ(call(*app, "tts_elevenlabs_speak",
                 {{"args", nlohmann::json::array({"hi", nullptr, nullptr, "k", 1, nullptr, nullptr, false, nullptr})}}),
            ok);
  EXPECT_NE(service_.seen.back().body.find(R"("stability":1.0)"), std::string::npos);
  EXPECT_NE(service_.seen.back().body.find(R"("use_speaker_boost":false)"), std::string::npos);
  const auto missing = call(*app, "tts_elevenlabs_speak", {{"args", {{"api_key", "k"}}}});
  EXPECT_NE(missing.find("missing field `text`"), std::string::npos) << missing;
  EXPECT_NE(call(*app, "tts_elevenlabs_speak").find("command tts_elevenlabs_speak missing required key args"),
            std::string::npos);
  use_tts_oneshot_ports({});
}

}  // namespace
}  // namespace talvex::speech
