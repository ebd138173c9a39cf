// Local speech-to-text through its commands on the real engine: the time to
// load a model (preload after forgetting it) and the real-time factor of
// transcribe_audio_local on the 11 s speech sample (wall time over audio
// time; below 1 is faster than speech). Always with the engine's test model
// (real size and vocabulary, placeholder weights, so its decoding runs to
// the engine's limits); also with the model file TALVEX_WHISPER_BENCH_MODEL
// names, when set. The shared folder is TALVEX_THIRD_PARTY_DIR's, else the
// one the build was configured with.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/registry.h"
#include "common/log.h"
#include "speech/speech.h"
#include "speech/stt.h"
#include "support/command_app.h"
#include "support/temp_dir.h"
#include "speech/whisper_files.h"

namespace talvex::speech {
namespace {

namespace fs = std::filesystem;
using talvex::testing::call;

// The commands log every request; only the figures matter here.
struct Quiet final : log::Sink {
  bool enabled(log::Level, std::string_view) const override { return false; }
  void write(const log::Record&) override {}
};

fs::path shared_dir() {
  const char* dir = std::getenv("TALVEX_THIRD_PARTY_DIR");
  return dir && *dir ? fs::path(dir) : fs::path(TALVEX_THIRD_PARTY_DEFAULT);
}

// One application with the model copied into its model folder.
struct Bench {
  talvex::testing::TempDir dir;
  std::unique_ptr<runtime::App> app;
  std::string name;
  std::vector<float> speech;

  explicit Bench(const fs::path& model) : name(model.filename().string()) {
    auto registry = std::make_shared<commands::Registry>();
    if (!register_speech_commands(*registry).ok()) std::abort();
    app = talvex::testing::command_app(registry, dir.path());
    const auto models = app->paths().app_data_dir().value() / "whisper-models";
    fs::create_directories(models);
    fs::copy_file(model, models / name);
    speech = test::read_wav_mono16(shared_dir() / "jfk.wav");
  }
};

void load(benchmark::State& state, const fs::path& model) {
  Bench bench(model);
  const nlohmann::json args{{"model", bench.name}};
  for (auto _ : state) {
    reset_stt_model();
    const auto answer = call(*bench.app, "preload_local_whisper", args);
    if (answer.rfind("ok ", 0) != 0) state.SkipWithError(answer.c_str());
  }
  state.counters["model_MB"] = static_cast<double>(fs::file_size(model)) / 1e6;
}

void transcribe(benchmark::State& state, const fs::path& model) {
  Bench bench(model);
  reset_stt_model();
  const nlohmann::json args{{"args", {{"samples", bench.speech}, {"sampleRate", 16000}}}, {"model", bench.name}};
  if (const auto warm = call(*bench.app, "preload_local_whisper", {{"model", bench.name}}); warm.rfind("ok ", 0) != 0) {
    state.SkipWithError(warm.c_str());
    return;
  }
  for (auto _ : state) {
    const auto answer = call(*bench.app, "transcribe_audio_local", args);
    if (answer.rfind("ok ", 0) != 0) state.SkipWithError(answer.c_str());
  }
  const double audio_seconds = static_cast<double>(bench.speech.size()) / 16000.0;
  state.counters["real_time_factor"] = benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void register_model(const std::string& label, const fs::path& model) {
  benchmark::RegisterBenchmark(("whisper_load/" + label).c_str(), load, model)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("whisper_transcribe_jfk/" + label).c_str(), transcribe, model)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
}

}  // namespace
}  // namespace talvex::speech

int main(int argc, char** argv) {
  namespace s = talvex::speech;
  const auto test_model = s::shared_dir() / "for-tests-ggml-tiny.en.bin";
  if (!std::filesystem::exists(test_model) || !std::filesystem::exists(s::shared_dir() / "jfk.wav")) {
    std::fprintf(stderr, "bench_speech: the shared test files are not in %s; set TALVEX_THIRD_PARTY_DIR\n",
                 s::shared_dir().c_str());
    return 0;
  }
  talvex::log::set_sink(std::make_shared<s::Quiet>());
  s::register_model("test_model", test_model);
  if (const char* real = std::getenv("TALVEX_WHISPER_BENCH_MODEL"); real && *real) {
    s::register_model(std::filesystem::path(real).filename().string(), real);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
