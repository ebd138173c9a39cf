// A page's transcribe_audio_local call of 30 s of 16 kHz audio, from the
// message text the page posts to the samples the engine is handed: the
// time, and the heap the call holds at its peak on that way (the message
// text itself not counted). The engine is a stand-in that only takes the
// samples.

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/registry.h"
#include "common/log.h"
#include "runtime/webview/bridge.h"
#include "speech/speech.h"
#include "speech/stt.h"
#include "support/command_app.h"
#include "support/temp_dir.h"

namespace {

// Every operator new of the process, counted.
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};

void note_alloc(void* p) {
  if (!p) throw std::bad_alloc();
  const std::size_t now = in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void note_free(void* p) {
  if (p) in_use.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { note_free(p); }
void operator delete[](void* p) noexcept { note_free(p); }
void operator delete(void* p, std::size_t) noexcept { note_free(p); }
void operator delete[](void* p, std::size_t) noexcept { note_free(p); }

namespace talvex::speech {
namespace {

namespace fs = std::filesystem;

struct Quiet final : log::Sink {
  bool enabled(log::Level, std::string_view) const override { return false; }
  void write(const log::Record&) override {}
};

// Records the heap at the moment the samples arrive, then lets the call end.
struct Engine final : SttEngine {
  std::promise<std::size_t>* arrived = nullptr;
  std::size_t base = 0;

  struct Decoding final : SttDecoding {
    Engine* engine;
    explicit Decoding(Engine* e) : engine(e) {}
    Status run(const std::vector<float>& samples, const std::string&, int) override {
      benchmark::DoNotOptimize(samples.data());
      engine->arrived->set_value(peak.load() - engine->base);
      return {};
    }
    int segment_count() override { return 0; }
    std::optional<std::string> segment_text(int) override { return std::nullopt; }
  };
  struct Context final : SttContext {
    Engine* engine;
    explicit Context(Engine* e) : engine(e) {}
    Result<std::unique_ptr<SttDecoding>> new_decoding() override {
      return std::unique_ptr<SttDecoding>(std::make_unique<Decoding>(engine));
    }
  };
  Result<std::shared_ptr<SttContext>> load(const std::string&) override {
    return std::shared_ptr<SttContext>(std::make_shared<Context>(this));
  }
};

// 30 s of a 440 Hz tone with noise as a page's Float32Array, each sample
// written as JSON.stringify writes the double it becomes.
std::string samples_text() {
  std::string out = "[";
  std::uint32_t noise = 1;
  char buf[32];
  for (int i = 0; i < 30 * 16000; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float x = 0.3f * static_cast<float>(__builtin_sin(2.0 * 3.14159265358979 * 440.0 * i / 16000.0)) +
                    0.01f * (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f);
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(x));
    if (i) out += ',';
    out.append(buf, r.ptr);
  }
  return out + "]";
}

void BM_TranscribeMessageToEngine(benchmark::State& state) {
  log::set_sink(std::make_shared<Quiet>());
  talvex::testing::TempDir dir;
  auto engine = std::make_shared<Engine>();
  use_stt_engine(engine);
  auto registry = std::make_shared<commands::Registry>();
  if (!register_speech_commands(*registry).ok()) std::abort();
  auto app = talvex::testing::command_app(registry, dir.path());
  const auto models = app->paths().app_data_dir().value() / "whisper-models";
  fs::create_directories(models);
  std::ofstream(models / "ggml-base.en.bin") << "model";

  auto queue = std::make_shared<runtime::webview::MainQueue>([](std::shared_ptr<runtime::webview::MainQueue> q) { q->flush(); });
  // The answer's script: the call is over and has let go of what it held.
  std::promise<void>* answered = nullptr;
  runtime::webview::Bridge bridge(queue, [&](const runtime::webview::PageRef&, const std::string&) { answered->set_value(); });
  bridge.attach(app.get());
  const runtime::webview::PageRef page{"main", "main", "talvex://localhost/desktop-bar", 1};

  const std::string message =
      R"({"id":1,"cmd":"transcribe_audio_local","args":{"args":{"samples":)" + samples_text() +
      R"(,"sampleRate":16000},"model":"ggml-base.en.bin"}})";
  std::size_t held = 0;
  const std::size_t steady = in_use.load();
  for (auto _ : state) {
    std::promise<std::size_t> arrived;
    std::promise<void> done;
    engine->arrived = &arrived;
    answered = &done;
    engine->base = in_use.load();
    peak.store(engine->base);
    bridge.receive(page, message);
    held = arrived.get_future().get();
    done.get_future().get();
    // The worker lets go of the call's arguments just after it answers.
    state.PauseTiming();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (in_use.load() > steady + (1u << 20) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    state.ResumeTiming();
  }
  state.counters["message_MB"] = static_cast<double>(message.size()) / 1e6;
  state.counters["peak_heap_MB"] = static_cast<double>(held) / 1e6;
  use_stt_engine(default_stt_engine());
}

BENCHMARK(BM_TranscribeMessageToEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace talvex::speech

BENCHMARK_MAIN();
