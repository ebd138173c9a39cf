// The commands over the real whisper.cpp engine, with the engine's test model
// (real format and vocabulary, placeholder weights: it runs, but what it
// transcribes means nothing) and a speech sample from the shared folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "commands/registry.h"
#include "log_sink.h"
#include "model_host.h"
#include "speech/speech.h"
#include "speech/stt.h"
#include "support/command_app.h"
#include "support/temp_dir.h"
#include "whisper_files.h"

namespace talvex::speech {
namespace {

using talvex::testing::call;
namespace fs = std::filesystem;

constexpr const char* kModel = "ggml-tiny.en.bin";

class WhisperEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_ = test::third_party_dir();
    if (!shared_) GTEST_SKIP() << test::third_party_missing();
    reset_stt_model();
    use_stt_engine(default_stt_engine());
    SttSettings settings;
    settings.model_base_url = host_.base();
    use_stt_settings(settings);
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_speech_commands(*registry).ok());
    app_ = talvex::testing::command_app(registry, dir_.path());
    models_ = app_->paths().app_data_dir().value() / "whisper-models";
    fs::create_directories(models_);
    model_bytes_ = test::read_bytes(*shared_ / "for-tests-ggml-tiny.en.bin");
    put_model(kModel, model_bytes_);
    speech_ = test::read_wav_mono16(*shared_ / "jfk.wav", &rate_);
    ASSERT_FALSE(speech_.empty());
  }
  void TearDown() override {
    reset_stt_model();
    use_stt_settings({});
  }

  void put_model(const std::string& name, const std::string& bytes) {
    std::ofstream(models_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  nlohmann::json args(const std::vector<float>& samples) { return {{"samples", samples}, {"sampleRate", rate_}}; }
  std::string status(const std::string& name, bool loaded) {
    const auto path = models_ / name;
    return "ok " + whisper_status_json({name, path.string(), true, fs::file_size(path), loaded});
  }
  std::size_t loads() {
    const auto infos = log_.sink->messages(log::Level::Info);
    return static_cast<std::size_t>(std::count_if(infos.begin(), infos.end(), [](const std::string& m) {
      return m.rfind("[whisper] model loaded in ", 0) == 0;
    }));
  }

  std::optional<fs::path> shared_;
  test::ModelHost host_;
  talvex::testing::TempDir dir_;
  std::unique_ptr<runtime::App> app_;
  fs::path models_;
  std::string model_bytes_;
  std::vector<float> speech_;
  std::uint32_t rate_ = 0;
  // Any length costs about the same: the engine pads to 30 s, and the test
  // model's decoding runs to its token limit.
  const std::vector<float> second_ = std::vector<float>(16000, 0.0f);
  test::ScopedSink log_;
};

TEST_F(WhisperEngine, PreloadsOnceAndTranscribesThroughTheEngine) {
  EXPECT_EQ(rate_, 16000u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(*app_, "preload_local_whisper", {{"model", kModel}}), status(kModel, true));
  EXPECT_EQ(call(*app_, "preload_local_whisper", {{"model", kModel}}), status(kModel, true));
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(host_.requests(), 0u);

  const auto answer = call(*app_, "transcribe_audio_local", {{"args", args(speech_)}, {"model", kModel}});
  const std::string engine_stderr = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(answer.rfind("ok \"", 0), 0u) << answer;
  EXPECT_EQ(loads(), 1u);
  const auto infos = log_.sink->messages(log::Level::Info);
  EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [&](const std::string& m) {
    return m.find("[whisper] inference complete in ") == 0 && m.find(std::to_string(speech_.size()) + " samples") != std::string::npos;
  }));
  // The engine's own lines went to our log at debug level, none to stderr.
  // (The OpenMP runtime may note a sanitizer there on its own.)
  EXPECT_EQ(engine_stderr.find("whisper_"), std::string::npos) << engine_stderr;
  EXPECT_EQ(engine_stderr.find("ggml_"), std::string::npos) << engine_stderr;
  const auto debug = log_.sink->messages(log::Level::Debug);
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& m) {
    return m.rfind("[whisper] engine: whisper_init_from_file_with_params_no_state: loading model from", 0) == 0;
  }));
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(),
                          [](const std::string& m) { return m.rfind("[whisper] engine: whisper_init_state", 0) == 0; }));
}

// The test model hears nothing; one made to hear words gives them back
// as one text, without the engine's leading space.
TEST_F(WhisperEngine, TheWordsAModelHearsComeBackAsOneText) {
  put_model("ggml-hears.bin", test::hearing_model({" two", " words"}));
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", args(speech_)}, {"model", "ggml-hears.bin"}}), R"(ok "two words")");
}

TEST_F(WhisperEngine, AnotherModelNameReloads) {
  put_model("ggml-other.bin", model_bytes_);
  EXPECT_EQ(call(*app_, "preload_local_whisper", {{"model", kModel}}), status(kModel, true));
  EXPECT_EQ(call(*app_, "preload_local_whisper", {{"model", "ggml-other.bin"}}), status("ggml-other.bin", true));
  EXPECT_EQ(loads(), 2u);
  EXPECT_EQ(call(*app_, "get_local_whisper_status", {{"model", kModel}}), status(kModel, false));
}

TEST_F(WhisperEngine, NoSamplesAnswerEmptyWithoutLoading) {
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", args({})}, {"model", kModel}}), R"(ok "")");
  EXPECT_EQ(loads(), 0u);
  EXPECT_EQ(call(*app_, "get_local_whisper_status", {{"model", kModel}}), status(kModel, false));
  // Straight to the operation: it loads the model but runs no inference.
  EXPECT_EQ(whisper_transcribe(models_ / kModel, {}, std::nullopt).value(), "");
  const auto infos = log_.sink->messages(log::Level::Info);
  EXPECT_TRUE(std::none_of(infos.begin(), infos.end(),
                           [](const std::string& m) { return m.rfind("[whisper] inference complete", 0) == 0; }));
}

TEST_F(WhisperEngine, FilesThatAreNotModelsFailToLoad) {
  test::SyntheticModel unknown_tensor;
  unknown_tensor.tensors = {{{4}, "not.a.whisper.tensor", 0, std::nullopt}};
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"empty.bin", "", "the model file is empty"},
      {"text.bin", "this is not a model\n", "not a whisper model file (bad magic)"},
      {"cut-in-header.bin", model_bytes_.substr(0, 30), "truncated model file: the header needs 4 bytes at offset 28, the file has 30"},
      {"cut-in-vocabulary.bin", model_bytes_.substr(0, model_bytes_.size() / 2), "truncated model file: the vocabulary"},
      // Well formed, so the engine reads it and says why itself.
      {"unknown-tensor.bin", unknown_tensor.bytes(), "unknown tensor 'not.a.whisper.tensor' in model file"},
  };
  for (const auto& c : cases) {
    put_model(c.name, c.bytes);
    const auto answer = call(*app_, "transcribe_audio_local", {{"args", args({0.1f})}, {"model", c.name}});
    EXPECT_EQ(answer.rfind("err failed to load whisper context: " + c.reason, 0), 0u) << c.name << ": " << answer;
    EXPECT_EQ(call(*app_, "get_local_whisper_status", {{"model", c.name}}), status(c.name, false));
  }
  EXPECT_EQ(loads(), 0u);
  EXPECT_EQ(host_.requests(), 0u);
  // A failed load leaves a loaded model in place.
  ASSERT_EQ(call(*app_, "preload_local_whisper", {{"model", kModel}}), status(kModel, true));
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", args({0.1f})}, {"model", "text.bin"}}),
            "err failed to load whisper context: not a whisper model file (bad magic)");
  EXPECT_EQ(call(*app_, "get_local_whisper_status", {{"model", kModel}}), status(kModel, true));
}

TEST_F(WhisperEngine, InferenceFailuresCarryTheEnginesReason) {
  // Less than one 10 ms frame of spectrum: the language cannot be detected.
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", args({0.1f, 0.2f, 0.3f})}, {"model", kModel}}),
            "err whisper inference failed: offset 0ms is past the end of the audio (0ms) (error -3)");
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", {{"samples", second_}, {"language", "xx"}}}, {"model", kModel}}),
            "err whisper inference failed: unknown language 'xx'");
  // A language the engine knows passes; with no language to detect, audio
  // this short is simply nothing to decode.
  EXPECT_EQ(call(*app_, "transcribe_audio_local", {{"args", {{"samples", {0.1f}}, {"language", "de"}}}, {"model", kModel}}),
            R"(ok "")");
  const auto errors = log_.sink->messages(log::Level::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "[whisper] transcription failed: whisper inference failed: offset 0ms is past the end of the "
                       "audio (0ms) (error -3)");
  EXPECT_EQ(errors[1], "[whisper] transcription failed: whisper inference failed: unknown language 'xx'");
}

TEST_F(WhisperEngine, DownloadsFromTheModelHostIntoTheEngine) {
  host_.body = model_bytes_;
  const auto answer = call(*app_, "preload_local_whisper", {{"model", "fetched.bin"}});
  ASSERT_TRUE(fs::exists(models_ / "fetched.bin")) << answer;
  EXPECT_EQ(answer, status("fetched.bin", true));
  EXPECT_EQ(host_.requests(), 1u);
  EXPECT_EQ(test::read_bytes(models_ / "fetched.bin"), model_bytes_);
  EXPECT_EQ(loads(), 1u);
}

TEST_F(WhisperEngine, ConcurrentTranscriptionsShareOneContext) {
  std::vector<std::string> answers(2);
  std::vector<std::thread> threads;
  for (auto& answer : answers) {
    threads.emplace_back([&] {
      answer = call(*app_, "transcribe_audio_local", {{"args", args(second_)}, {"model", kModel}});
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& answer : answers) EXPECT_EQ(answer.rfind("ok \"", 0), 0u) << answer;
  EXPECT_EQ(loads(), 1u);
}

}  // namespace
}  // namespace talvex::speech
