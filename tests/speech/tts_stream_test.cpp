#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <thread>

#include "http/client.h"
#include "common/unicode.h"
#include "common/url.h"
#include "log_sink.h"
#include "platform/audio_devices.h"
#include "speech/tts_stream.h"
#include "speech/voice_out.h"

namespace talvex::speech {
namespace {

using namespace std::chrono_literals;

// The speech service on loopback: checks what it is sent and streams PCM
// in odd chunks, fails, or stalls until released.
struct Service {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::condition_variable cv;
  std::string mode = "pcm";
  std::vector<std::string> bodies, keys, voices, formats;
  bool streaming = false, released = false;
  std::string pcm;

  Service() {
    for (std::int16_t v : {std::int16_t{16384}, std::int16_t{-32768}, std::int16_t{1}, std::int16_t{-2}, std::int16_t{300}}) {
      pcm += static_cast<char>(v & 0xff);
      pcm += static_cast<char>((v >> 8) & 0xff);
    }
    server.Post(R"(/v1/text-to-speech/([^/]+)/stream)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        bodies.push_back(req.body);
        keys.push_back(req.get_header_value("xi-api-key"));
        voices.push_back(req.matches[1]);
        formats.push_back(req.get_param_value("output_format"));
      }
      if (mode == "error") {
        res.status = 500;
        res.set_content(std::string(150, 'a') + std::string(350, 'b'), "text/plain");
        return;
      }
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        if (mode == "stall") {
          sink.write(pcm.data(), 2);
          std::unique_lock lock(mutex);
          streaming = true;
          cv.notify_all();
          cv.wait(lock, [&] { return released; });
          sink.done();
          return true;
        }
        // 3, 4 and 3 bytes: samples split across chunks.
        sink.write(pcm.data(), 3);
        sink.write(pcm.data() + 3, 4);
        sink.write(pcm.data() + 7, 3);
        sink.done();
        return true;
      });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // A stop before the loop has begun is lost, and the join would wait forever.
    while (!server.is_running()) std::this_thread::yield();
  }
  ~Service() {
    release();
    server.stop();
    thread.join();
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  std::string host() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::size_t requests() {
    std::lock_guard lock(mutex);
    return bodies.size();
  }
};

SpeakJob job_with(std::optional<std::string> key, std::optional<float> speed = std::nullopt,
                  std::optional<std::string> voice = std::nullopt) {
  SpeakJob job;
  job.id = 1;
  job.text = "Hello \"there\"";
  job.provider = "eleven";
  job.api_key = std::move(key);
  job.speed = speed;
  job.voice_id = std::move(voice);
  return job;
}

TEST(TtsStream, RequestAndReassembledSamples) {
  Service service;
  http::HttpClient client;
  TtsStreamOptions options;
  options.host = service.host();
  std::vector<float> got;
  Sink sink = [&](const float* s, std::size_t n, std::uint32_t rate) {
    EXPECT_EQ(rate, 24000u);
    got.insert(got.end(), s, s + n);
    return true;
  };
  auto s = stream_tts_pcm(job_with("  key-1 ", 2.0f, "my voice+1"), client, options, sink);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(got, (std::vector<float>{0.5f, -1.0f, 1 / 32768.0f, -2 / 32768.0f, 300 / 32768.0f}));
  ASSERT_EQ(service.requests(), 1u);
  EXPECT_EQ(service.keys[0], "key-1");
  EXPECT_EQ(service.voices[0], "my voice+1");  // sent as my%20voice%2B1
  EXPECT_EQ(service.formats[0], "pcm_24000");
  EXPECT_EQ(service.bodies[0],
            R"({"text":"Hello \"there\"","model_id":"eleven_turbo_v2_5","voice_settings":{"speed":1.2}})");
  struct Speed {
    std::optional<float> given;
    const char* sent;
  };
  for (auto [given, sent] : {Speed{0.5f, "0.7"}, Speed{std::nullopt, "1.0"}, Speed{0.9f, "0.9"}}) {
    ASSERT_TRUE(stream_tts_pcm(job_with("k", given, "  "), client, options, sink).ok());
    EXPECT_NE(service.bodies.back().find(std::string("\"speed\":") + sent + "}"), std::string::npos) << sent;
    EXPECT_EQ(service.voices.back(), "EXAVITQu4vr4xnSDxMaL");
  }
}

TEST(TtsStream, RefusalsAndServiceErrors) {
  Service service;
  http::HttpClient client;
  TtsStreamOptions options;
  options.host = service.host();
  Sink sink = [](const float*, std::size_t, std::uint32_t) { return true; };
  EXPECT_EQ(stream_tts_pcm(job_with("   "), client, options, sink).error(), "ElevenLabs needs an API key");
  EXPECT_EQ(stream_tts_pcm(job_with(std::nullopt), client, options, sink).error(), "ElevenLabs needs an API key");
  EXPECT_EQ(stream_tts_pcm(job_with("ab\r\nX-Evil: 1"), client, options, sink).error(), "ElevenLabs: invalid API key");
  EXPECT_EQ(service.requests(), 0u);
  service.mode = "error";
  EXPECT_EQ(stream_tts_pcm(job_with("k"), client, options, sink).error(),
            "ElevenLabs 500 Internal Server Error: " + std::string(150, 'a') + std::string(50, 'b'));
  options.host = "http://127.0.0.1:1";
  EXPECT_EQ(stream_tts_pcm(job_with("k"), client, options, sink).error().rfind("ElevenLabs: ", 0), 0u);
  EXPECT_EQ(unicode::first_scalars("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
  EXPECT_EQ(percent_encode("my voice/1?"), "my%20voice%2F1%3F");
}

TEST(TtsStream, AStreamAbandonedBeforeItsStatusIsNoFailure) {
  Service service;
  http::HttpClient client;
  TtsStreamOptions options;
  options.host = service.host();
  options.abandoned = [] { return true; };
  Sink sink = [](const float*, std::size_t, std::uint32_t) { return true; };
  const auto streamed = stream_tts_pcm(job_with("k"), client, options, sink);
  EXPECT_TRUE(streamed.ok()) << streamed.error();
}

TEST(TtsStream, AStalledStreamIsFreedByAStop) {
  Service service;
  service.mode = "stall";
  platform::StreamConfig config;
  auto audio = std::make_shared<platform::SimulatedAudio>();
  audio->set_default_output(platform::SimulatedAudio::Device{{"spk", "Speakers"}, config, {}, {}, {}});
  VoiceOutPorts ports;
  ports.threads = false;
  ports.emit = [](const VoiceOutEvent&) {};
  ports.devices = [audio] { return std::static_pointer_cast<platform::AudioDevices>(audio); };
  ports.tts_host = service.host();
  VoiceOut voice(ports);
  test::ScopedSink logs;
  const auto output = voice.playback_open();
  ASSERT_TRUE(output.ok());
  ASSERT_TRUE(voice.speak(nullptr, job_with("k")).ok());
  std::thread worker([&] { voice.worker_step(0ms); });
  {
    std::unique_lock lock(service.mutex);
    ASSERT_TRUE(service.cv.wait_for(lock, 10s, [&] { return service.streaming; }));
  }
  voice.stop();
  worker.join();  // freed by the stop, while the service still stalls
  EXPECT_EQ(voice.state().pending_jobs, 0u);
  EXPECT_EQ(logs.sink->messages(log::Level::Warn), std::vector<std::string>{});
}

}  // namespace
}  // namespace talvex::speech
