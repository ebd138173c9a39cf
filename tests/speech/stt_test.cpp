#include <sched.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <fstream>
#include <thread>

#include "commands/registry.h"
#include "runtime/events.h"
#include "model_host.h"
#include "speech/speech.h"
#include "speech/stt.h"
#include "support/command_app.h"
#include "support/temp_dir.h"

namespace talvex::speech {
namespace {

using namespace std::chrono_literals;
using talvex::testing::call;
using test::ModelHost;
namespace fs = std::filesystem;

// An engine whose contexts count their loads and decode a scripted list of segments.
struct FakeEngine final : SttEngine {
  std::mutex mutex;
  std::vector<std::string> loads;
  std::vector<std::optional<std::string>> segments{" Hello", " world."};
  std::string fail_load, fail_run;
  std::vector<std::pair<std::string, int>> runs;  // language, threads
  std::vector<std::size_t> sample_counts;

  struct Decoding final : SttDecoding {
    FakeEngine* engine;
    explicit Decoding(FakeEngine* e) : engine(e) {}
    Status run(const std::vector<float>& samples, const std::string& language, int threads) override {
      std::lock_guard lock(engine->mutex);
      engine->runs.emplace_back(language, threads);
      engine->sample_counts.push_back(samples.size());
      if (!engine->fail_run.empty()) return fail(engine->fail_run);
      return {};
    }
    int segment_count() override { return static_cast<int>(engine->segments.size()); }
    std::optional<std::string> segment_text(int i) override { return engine->segments[static_cast<std::size_t>(i)]; }
  };
  struct Context final : SttContext {
    FakeEngine* engine;
    explicit Context(FakeEngine* e) : engine(e) {}
    Result<std::unique_ptr<SttDecoding>> new_decoding() override {
      return std::unique_ptr<SttDecoding>(std::make_unique<Decoding>(engine));
    }
  };
  Result<std::shared_ptr<SttContext>> load(const std::string& path) override {
    std::lock_guard lock(mutex);
    loads.push_back(path);
    if (!fail_load.empty()) return fail(fail_load);
    return std::shared_ptr<SttContext>(std::make_shared<Context>(this));
  }
  std::size_t load_count() {
    std::lock_guard lock(mutex);
    return loads.size();
  }
};

class Stt : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stt_model();
    use_stt_engine(engine_);
    SttSettings settings;
    settings.model_base_url = host_.base();
    use_stt_settings(settings);
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_speech_commands(*registry).ok());
    app_ = talvex::testing::command_app(registry, dir_.path());
    data_ = app_->paths().app_data_dir().value();
  }
  void TearDown() override {
    reset_stt_model();
    use_stt_engine(default_stt_engine());
    use_stt_settings({});
  }
  fs::path model(const std::string& name) { return data_ / "whisper-models" / name; }
  void put_model(const std::string& name, const std::string& bytes) {
    fs::create_directories(data_ / "whisper-models");
    std::ofstream(model(name), std::ios::binary) << bytes;
  }
  std::string status_of(const std::string& name, std::uint64_t size, bool present, bool loaded) {
    return "ok " + whisper_status_json({name, model(name).string(), present, size, loaded});
  }

  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  ModelHost host_;
  talvex::testing::TempDir dir_;
  std::unique_ptr<runtime::App> app_;
  fs::path data_;
};

nlohmann::json samples_args(std::size_t n, nlohmann::json rate = nullptr, nlohmann::json language = nullptr) {
  return {{"samples", std::vector<float>(n, 0.25f)}, {"sampleRate", rate}, {"language", language}};
}

TEST_F(Stt, EmptySamplesAnswerEmptyWithoutLoadOrRequest) {
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", samples_args(0)}}), R"(ok "")");
  EXPECT_EQ(engine_->load_count(), 0u);
  EXPECT_EQ(host_.requests(), 0u);
  EXPECT_FALSE(fs::exists(model(kDefaultWhisperModel)));
}

TEST_F(Stt, TranscribesDownloadingTheModelOnFirstNeed) {
  EXPECT_EQ(call(*app_, "get_local_whisper_status"), status_of(kDefaultWhisperModel, 0, false, false));
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", samples_args(16000, 48000)}}), R"(ok "Hello world.")");
  ASSERT_EQ(host_.requests(), 1u);
  EXPECT_EQ(host_.paths[0], kDefaultWhisperModel);
  EXPECT_EQ(call(*app_, "get_local_whisper_status"),
            status_of(kDefaultWhisperModel, host_.body.size(), true, true));
  // Same model: no second load, and the 48 kHz samples went in as they were.
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", samples_args(8, nullptr, "de")}}), R"(ok "Hello world.")");
  EXPECT_EQ(engine_->load_count(), 1u);
  ASSERT_EQ(engine_->runs.size(), 2u);
  EXPECT_EQ(engine_->runs[0].first, "auto");
  EXPECT_EQ(engine_->runs[1].first, "de");
  EXPECT_EQ(engine_->sample_counts, (std::vector<std::size_t>{16000, 8}));
  // The cores this process may run on, which under a CPU set (a pinned CI
  // job, say) are fewer than the machine has.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  EXPECT_EQ(engine_->runs[0].second, whisper_thread_count(static_cast<unsigned>(CPU_COUNT(&cores))));

  // Another model replaces the loaded one.
  put_model("ggml-tiny.bin", "tiny");
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", samples_args(4)}, {"model", "ggml-tiny.bin"}}),
            R"(ok "Hello world.")");
  EXPECT_EQ(engine_->load_count(), 2u);
  EXPECT_EQ(call(*app_, "get_local_whisper_status"),
            status_of(kDefaultWhisperModel, host_.body.size(), true, false));
  EXPECT_EQ(host_.requests(), 1u);
}

TEST_F(Stt, SegmentsMissingOrInvalidAreSkipped) {
  engine_->segments = {std::string(" Hello"), std::nullopt, std::string("\xff\xfe"), std::string(" world. ")};
  put_model(kDefaultWhisperModel, "m");
  EXPECT_EQ(whisper_transcribe(model(kDefaultWhisperModel), {0.1f}, std::nullopt).value(), "Hello world.");
}

TEST_F(Stt, EngineFailures) {
  put_model(kDefaultWhisperModel, "m");
  engine_->fail_load = "bad magic";
  EXPECT_EQ(call(*app_, "preload_local_whisper"), "err failed to load whisper context: bad magic");
  engine_->fail_load.clear();
  engine_->fail_run = "encode failed";
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", samples_args(3)}}),
            "err whisper inference failed: encode failed");
  EXPECT_EQ(load_whisper_context(model("never.bin")).error(),
            "whisper model not found at " + model("never.bin").string() + "; call download_local_whisper_model first");
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", samples_args(3, nullptr, std::string("en\0x", 4))}}),
            "err invalid language: it contains a NUL character");
}

TEST_F(Stt, WithoutAnEngineNothingIsDownloaded) {
  use_stt_engine(nullptr);
  const std::string no_engine = "err failed to load whisper context: this build has no speech-to-text engine";
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", samples_args(3)}}), no_engine);
  EXPECT_EQ(call(*app_, "preload_local_whisper"), no_engine);
  EXPECT_EQ(host_.requests(), 0u);
  EXPECT_EQ(call(*app_, "get_local_whisper_status"), status_of(kDefaultWhisperModel, 0, false, false));
  EXPECT_EQ(call(*app_, "download_local_whisper_model"),
            "ok " + whisper_download_json({kDefaultWhisperModel, model(kDefaultWhisperModel).string(),
                                           host_.body.size(), false}));
}

TEST_F(Stt, PreloadDownloadsLoadsAndReports) {
  EXPECT_EQ(call(*app_, "preload_local_whisper", {{"model", "ggml-small.bin"}}),
            status_of("ggml-small.bin", host_.body.size(), true, true));
  EXPECT_EQ(call(*app_, "preload_local_whisper", {{"model", "ggml-small.bin"}}),
            status_of("ggml-small.bin", host_.body.size(), true, true));
  EXPECT_EQ(engine_->load_count(), 1u);
  EXPECT_EQ(host_.requests(), 1u);
}

TEST_F(Stt, ModelNamesAndThreadCounts) {
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "..\\x", std::string("a\0b", 3)}) {
    EXPECT_EQ(call(*app_, "get_local_whisper_status", {{"model", name}}), "err invalid model name: " + name) << name;
    EXPECT_EQ(call(*app_, "download_local_whisper_model", {{"model", name}}), "err invalid model name: " + name);
  }
  EXPECT_EQ(host_.requests(), 0u);
  struct Case {
    unsigned cores;
    int threads;
  };
  for (auto c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{10, 5}, Case{15, 7}, Case{16, 8}, Case{64, 8}}) {
    EXPECT_EQ(whisper_thread_count(c.cores), c.threads) << c.cores;
  }
  EXPECT_EQ(whisper_model_path(Result<fs::path>(fail("no home")), "m.bin").error(),
            "failed to resolve app_data_dir: no home");
}

TEST_F(Stt, DownloadOutcomes) {
  // A zero-byte file is present for the status, absent for the download.
  put_model("zero.bin", "");
  EXPECT_EQ(call(*app_, "get_local_whisper_status", {{"model", "zero.bin"}}), status_of("zero.bin", 0, true, false));
  EXPECT_EQ(call(*app_, "download_local_whisper_model", {{"model", "zero.bin"}}),
            "ok " + whisper_download_json({"zero.bin", model("zero.bin").string(), host_.body.size(), false}));
  EXPECT_EQ(call(*app_, "download_local_whisper_model", {{"model", "zero.bin"}}),
            "ok " + whisper_download_json({"zero.bin", model("zero.bin").string(), host_.body.size(), true}));

  host_.mode = "404";
  EXPECT_EQ(call(*app_, "download_local_whisper_model", {{"model", "gone.bin"}}),
            "err download failed: HTTP 404 Not Found for " + host_.base() + "gone.bin");

  host_.mode = "truncated";
  const auto answer = call(*app_, "download_local_whisper_model", {{"model", "cut.bin"}});
  EXPECT_EQ(answer.rfind("err failed to read response body: ", 0), 0u) << answer;
  EXPECT_FALSE(fs::exists(model("cut.bin")));
  EXPECT_FALSE(fs::exists(model("cut.partial")));

  // A folder in the model's place: the rename fails and the temporary file stays.
  host_.mode = "ok";
  fs::create_directories(model("dir.bin") / "inside");
  const auto renamed = call(*app_, "download_local_whisper_model", {{"model", "dir.bin"}});
  EXPECT_EQ(renamed.rfind("err failed to rename model to " + model("dir.bin").string() + ": ", 0), 0u) << renamed;
  EXPECT_TRUE(fs::exists(model("dir.partial")));

  // A model named like a temporary file is not written in place.
  EXPECT_EQ(call(*app_, "download_local_whisper_model", {{"model", "x.partial"}}),
            "ok " + whisper_download_json({"x.partial", model("x.partial").string(), host_.body.size(), false}));
  EXPECT_FALSE(fs::exists(model("x.partial.partial")));

  host_.mode = "ok";
  use_stt_settings({"http://127.0.0.1:1/", 30s});
  const auto refused = call(*app_, "download_local_whisper_model", {{"model", "far.bin"}});
  EXPECT_EQ(refused.rfind("err download request failed: ", 0), 0u) << refused;
}

TEST_F(Stt, ADownloadTellsThePagesTheBytesReceived) {
  std::mutex m;
  std::vector<std::string> heard;
  app_->events().listen("voice:model-download", [&](const runtime::Event& e) {
    std::lock_guard lock(m);
    heard.push_back(e.payload);
  });
  ASSERT_EQ(call(*app_, "download_local_whisper_model", {{"model", "told.bin"}}).rfind("ok ", 0), 0u);
  {
    std::lock_guard lock(m);
    ASSERT_FALSE(heard.empty());
    // The last one says the whole file came.
    EXPECT_EQ(heard.back(), nlohmann::json({{"model", "told.bin"}, {"bytes", host_.body.size()}, {"total", nullptr}}).dump());
  }
  // A model already there is not downloaded, so nothing is told.
  const auto before = heard.size();
  ASSERT_EQ(call(*app_, "download_local_whisper_model", {{"model", "told.bin"}}).rfind("ok ", 0), 0u);
  std::lock_guard lock(m);
  EXPECT_EQ(heard.size(), before);
}

TEST_F(Stt, ConcurrentDownloadsOfOneModelFetchOnce) {
  host_.mode = "hold";
  const auto data = app_->paths().app_data_dir();
  std::vector<Result<WhisperDownload>> results;
  std::mutex results_mutex;
  auto run = [&] {
    auto r = download_whisper_model(data, std::string("shared.bin"));
    std::lock_guard lock(results_mutex);
    results.push_back(std::move(r));
  };
  std::thread first(run);
  {
    std::unique_lock lock(host_.mutex);
    ASSERT_TRUE(host_.cv.wait_for(lock, 10s, [&] { return host_.held; }));
  }
  std::thread second(run);
  host_.release();
  first.join();
  second.join();
  EXPECT_EQ(host_.requests(), 1u);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].ok() && results[1].ok());
  EXPECT_NE(results[0]->already_present, results[1]->already_present);
}

TEST_F(Stt, ArgumentShapes) {
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", nlohmann::json::array({nlohmann::json::array()})}}),
            R"(ok "")");
  const auto missing = call(*app_, "transcribe_audio_local", {{"args", {{"language", "en"}}}});
  EXPECT_NE(missing.find("missing field `samples`"), std::string::npos) << missing;
  const auto wrong = call(*app_, "transcribe_audio_local", {{"args", {{"samples", {"a"}}}}});
  EXPECT_EQ(wrong.rfind("err invalid args `args` for command `transcribe_audio_local`", 0), 0u) << wrong;
}

}  // namespace
}  // namespace talvex::speech
