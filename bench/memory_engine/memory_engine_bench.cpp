// Upsert and recall cost against a store holding N live records in one
// namespace, with the size limit at N (the application runs at 2,000).

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "memory_engine/recall.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

constexpr const char* kWords[] = {"meeting", "notes",   "project", "deadline", "review", "design", "budget",
                                  "client",  "release", "bug",     "coffee",   "travel", "plan",   "report"};

MemoryRecord make_record(std::size_t i, std::uint64_t now_ms) {
  MemoryRecord r;
  r.id = "rec-" + std::to_string(100000 + i);
  r.scope.tenant_id = "talvex";
  r.scope.namespace_ = "voice";
  r.scope.actor_id = "user";
  r.scope.source = "voice_exchange";
  r.scope.labels = {"voice"};
  r.scope.trust_level = MemoryTrustLevel::kObserved;
  r.kind = MemoryRecordKind::kEpisodic;
  for (std::size_t w = 0; w < 12; ++w) {
    if (w) r.content += ' ';
    r.content += kWords[(i * 7 + w * 3 + w * w) % std::size(kWords)];
  }
  r.summary = "exchange " + std::to_string(i);
  metadata_map_insert(r.metadata, "app", "Talvex");
  r.quality_state = MemoryQualityState::kActive;
  r.created_at_unix_ms = now_ms - 1000;
  r.updated_at_unix_ms = now_ms - 1000 + i;
  r.importance_score = 0.5f;
  return r;
}

// A store folder filled with `count` records, written straight into the
// trees before the store opens it.
class Fixture {
 public:
  explicit Fixture(std::size_t count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvex-memory-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    const std::uint64_t now = *now_unix_ms(system_wall_clock());
    {
      auto db = KvStore::open(dir_);
      auto records = (*db)->tree("records");
      (void)(*db)->tree("idempotency");
      for (std::size_t i = 0; i < count; ++i) {
        (void)put_stored_record(**db, *records, {make_record(i, now), std::nullopt});
      }
      (void)(*db)->flush();
    }
    MemoryEngineConfig engine = MemoryEngineConfig::application();
    engine.max_records_per_namespace = count;
    store_ = *MemoryStore::open({dir_, engine, EmbeddingProvider::disabled()});
    next_ = count;
  }
  ~Fixture() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MemoryStore& store() { return *store_; }
  std::size_t next() { return next_++; }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<MemoryStore> store_;
  std::size_t next_ = 0;
};

void BM_Upsert(benchmark::State& state) {
  Fixture fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const std::uint64_t now = *now_unix_ms(system_wall_clock());
    auto receipt = fixture.store().upsert({make_record(fixture.next(), now), std::nullopt});
    if (!receipt.ok()) state.SkipWithError(receipt.error().display().c_str());
  }
  state.counters["records_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Recall(benchmark::State& state) {
  Fixture fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    RecallQuery q;
    q.scope.tenant_id = "talvex";
    q.scope.namespace_ = "voice";
    q.scope.actor_id = "user";
    q.scope.source = "voice_exchange";
    q.query_text = "project deadline review";
    q.max_items = 10;
    q.token_budget = 2000;
    auto result = memory_store_recall(fixture.store(), std::move(q));
    if (!result.ok()) state.SkipWithError(result.error().display().c_str());
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_Upsert)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recall)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvex::memory
