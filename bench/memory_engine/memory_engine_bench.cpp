// Upsert and recall cost against stores of 2,000, 20,000 and 200,000 live
// records in one namespace (the application runs at 2,000), each call timed
// on its own and reported as p50 and p99; recalls while another thread
// upserts; the same contents in an SQLite full-text table as the reference
// for what a text index costs on this machine; and the memory the mirror adds.

#include <malloc.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "memory_engine/recall.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWords[] = {
    "meeting", "notes",    "project", "deadline", "review",   "design",  "budget",  "client",  "release", "bug",
    "coffee",  "travel",   "plan",    "report",   "Monday",   "invoice", "garden",  "music",   "doctor",  "school",
    "train",   "airport",  "dinner",  "kitchen",  "printer",  "laptop",  "weather", "summer",  "holiday", "sister",
    "brother", "birthday", "gift",    "package",  "delivery", "car",     "repair",  "bank",    "account", "password",
    "email",   "calendar", "call",    "video",    "movie",    "book",    "library", "exercise"};
constexpr std::size_t kWordCount = std::size(kWords);
constexpr const char* kTwoWordQuery = "project deadline";

std::uint64_t wall_ms() { return *now_unix_ms(system_wall_clock()); }

MemoryRecord make_record(std::size_t i, std::uint64_t now_ms) {
  MemoryRecord r;
  r.id = "rec-" + std::to_string(1000000 + i);
  r.scope.tenant_id = "talvex";
  r.scope.namespace_ = "voice";
  r.scope.actor_id = "user";
  r.scope.source = "voice_exchange";
  r.scope.labels = {"voice"};
  r.scope.trust_level = MemoryTrustLevel::kObserved;
  r.kind = MemoryRecordKind::kEpisodic;
  std::uint64_t h = i * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t w = 0; w < 12; ++w) {
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    if (w) r.content += ' ';
    r.content += kWords[(h >> 17) % kWordCount];
  }
  r.summary = "Exchange " + std::to_string(i);
  metadata_map_insert(r.metadata, "app", "Talvex");
  r.quality_state = MemoryQualityState::kActive;
  r.created_at_unix_ms = now_ms - 1000;
  r.updated_at_unix_ms = now_ms - 100000 + i % 50000;
  r.importance_score = 0.25f + static_cast<float>(i % 7) / 10.0f;
  return r;
}

std::filesystem::path temp_folder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  return ::mkdtemp(pattern.data());
}

// A store folder filled with `count` records in one transaction, opened
// with the size limit at `count`.
class Fixture {
 public:
  Fixture(std::size_t count, bool embedding) : dir_(temp_folder("talvex-memory-bench")), next_(count) {
    const std::uint64_t now = wall_ms();
    {
      auto db = KvStore::open(dir_);
      auto records = (*db)->tree("records");
      (void)(*db)->tree("idempotency");
      auto filled = (*db)->write([&](KvStore::WriteTxn& txn) -> Status {
        stored_bytes_ = 0;
        for (std::size_t i = 0; i < count; ++i) {
          auto text = encode_stored_record({make_record(i, now), std::nullopt});
          stored_bytes_ += text->size();
          TALVEX_TRY(txn.put(*records, make_record(i, now).id, *text));
        }
        return {};
      });
      if (!filled.ok()) std::abort();
    }
    MemoryEngineConfig engine = MemoryEngineConfig::application();
    engine.max_records_per_namespace = count;
    config_ = {dir_, engine,
               embedding ? EmbeddingProvider::deterministic_local(64) : EmbeddingProvider::disabled()};
  }
  ~Fixture() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MemoryStore& store() {
    if (!store_) store_ = *MemoryStore::open(config_);
    return *store_;
  }
  void close() { store_.reset(); }
  std::size_t next() { return next_++; }
  std::size_t stored_bytes() const { return stored_bytes_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  MemoryStoreConfig config_;
  std::shared_ptr<MemoryStore> store_;
  std::size_t next_ = 0;
  std::size_t stored_bytes_ = 0;
};

// Fixtures are large; each size and embedding choice is built once.
Fixture& fixture(std::size_t count, bool embedding) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[{count, embedding}];
  if (!f) f = std::make_unique<Fixture>(count, embedding);
  return *f;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(at, samples.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& ms, const char* prefix = "") {
  state.counters[std::string(prefix) + "p50_ms"] = percentile(ms, 0.50);
  state.counters[std::string(prefix) + "p99_ms"] = percentile(ms, 0.99);
}

template <typename Call>
double timed_ms(Call&& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Wall and thread CPU time of one call: on a busy machine the wall time also
// holds the time the thread waited for a core.
template <typename Call>
std::pair<double, double> timed_wall_and_cpu_ms(Call&& call) {
  const double cpu = thread_cpu_ms();
  const double wall = timed_ms(call);
  return {wall, thread_cpu_ms() - cpu};
}

enum QueryKind { kBlank = 0, kTwoWords = 1, kFiltered = 2 };

RecallQuery make_query(int kind) {
  RecallQuery q;
  q.scope.tenant_id = "talvex";
  q.scope.namespace_ = "voice";
  q.scope.actor_id = "user";
  q.scope.source = "voice_exchange";
  q.max_items = 10;
  q.token_budget = 2000;
  if (kind != kBlank) q.query_text = kTwoWordQuery;
  if (kind == kFiltered) {
    q.filters.kinds = {MemoryRecordKind::kEpisodic, MemoryRecordKind::kFact};
    q.filters.required_labels = {"voice"};
    q.filters.min_importance = 0.5f;
    q.filters.updated_after_unix_ms = wall_ms() - 86'400'000;
    q.filters.trust_levels = {MemoryTrustLevel::kObserved};
  }
  return q;
}

// Args: records, embedding (0/1). Beside the wall time, the thread's CPU
// time: the work in memory and the write, without the wait for the commit's
// sync, which other work on the disk makes noisy.
void BM_Upsert(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  MemoryStore& store = f.store();
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  for (auto _ : state) {
    MemoryRecord r = make_record(f.next(), wall_ms());
    const auto [wall, cpu] = timed_wall_and_cpu_ms([&] {
      auto receipt = store.upsert({std::move(r), std::nullopt});
      if (!receipt.ok()) state.SkipWithError(receipt.error().display().c_str());
    });
    ms.push_back(wall);
    cpu_ms.push_back(cpu);
  }
  report(state, ms);
  report(state, cpu_ms, "cpu_");
}

// Recall p50s of this run by records, embedding and query kind, which the
// FTS5 reference of the same size sets beside its own.
std::map<std::tuple<std::size_t, int, int>, double>& recall_p50s() {
  static std::map<std::tuple<std::size_t, int, int>, double> p50s;
  return p50s;
}

// Args: records, embedding (0/1), query kind.
void BM_Recall(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  MemoryStore& store = f.store();
  const int kind = static_cast<int>(state.range(2));
  std::vector<double> ms;
  std::uint64_t candidates = 0;
  for (auto _ : state) {
    RecallQuery q = make_query(kind);
    ms.push_back(timed_ms([&] {
      auto result = memory_store_recall(store, std::move(q));
      if (!result.ok()) state.SkipWithError(result.error().display().c_str());
      candidates = result.ok() ? result->candidate_count : 0;
      benchmark::DoNotOptimize(result);
    }));
  }
  report(state, ms);
  state.counters["candidates"] = static_cast<double>(candidates);
  recall_p50s()[{static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)), kind}] =
      percentile(ms, 0.50);
}

// What a commit's sync costs here: one small transaction in the same folder.
void BM_CommitSync(benchmark::State& state) {
  const auto dir = temp_folder("talvex-memory-sync");
  {
    auto db = KvStore::open(dir);
    auto tree = (*db)->tree("t");
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
      const std::string key = "k" + std::to_string(i++);
      ms.push_back(timed_ms([&] { (void)(*db)->put(*tree, key, "v"); }));
    }
    report(state, ms);
  }
  std::filesystem::remove_all(dir);
}

// Four threads recalling while one upserts; arg: records. Reports the recall
// percentiles under load and the single-thread p50 of the same run.
void BM_RecallWhileUpserting(benchmark::State& state) {
  Fixture& f = fixture(static_cast<std::size_t>(state.range(0)), false);
  MemoryStore& store = f.store();
  constexpr int kReaders = 4;
  constexpr int kRecallsPerReader = 200;
  for (auto _ : state) {
    const auto recall = [&] { benchmark::DoNotOptimize(memory_store_recall(store, make_query(kTwoWords))); };
    std::vector<double> alone;
    std::vector<double> alone_cpu;
    for (int i = 0; i < kRecallsPerReader; ++i) {
      const auto [wall, cpu] = timed_wall_and_cpu_ms(recall);
      alone.push_back(wall);
      alone_cpu.push_back(cpu);
    }
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> upserts{0};
    std::thread writer([&] {
      while (!stop.load()) {
        (void)store.upsert({make_record(f.next(), wall_ms()), std::nullopt});
        ++upserts;
      }
    });
    std::vector<std::vector<double>> per_reader(kReaders);
    std::vector<std::vector<double>> per_reader_cpu(kReaders);
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
      readers.emplace_back([&, t] {
        for (int i = 0; i < kRecallsPerReader; ++i) {
          const auto [wall, cpu] = timed_wall_and_cpu_ms(recall);
          per_reader[t].push_back(wall);
          per_reader_cpu[t].push_back(cpu);
        }
      });
    }
    for (auto& r : readers) r.join();
    stop = true;
    writer.join();
    std::vector<double> loaded;
    std::vector<double> loaded_cpu;
    for (int t = 0; t < kReaders; ++t) {
      loaded.insert(loaded.end(), per_reader[t].begin(), per_reader[t].end());
      loaded_cpu.insert(loaded_cpu.end(), per_reader_cpu[t].begin(), per_reader_cpu[t].end());
    }
    report(state, loaded);
    report(state, loaded_cpu, "cpu_");
    state.counters["alone_p50_ms"] = percentile(alone, 0.50);
    state.counters["alone_cpu_p50_ms"] = percentile(alone_cpu, 0.50);
    state.counters["p99_over_alone_p50"] = percentile(loaded, 0.99) / std::max(percentile(alone, 0.50), 1e-9);
    state.counters["cpu_p99_over_alone_cpu_p50"] =
        percentile(loaded_cpu, 0.99) / std::max(percentile(alone_cpu, 0.50), 1e-9);
    state.counters["upserts_meanwhile"] = static_cast<double>(upserts.load());
  }
}

// The same contents in an FTS5 table, queried with the same words (any of
// them, as a recall's candidates match any term), the ten best by rank.
void BM_Fts5Reference(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE VIRTUAL TABLE fts USING fts5(content, summary)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO fts(content, summary) VALUES (?, ?)", -1, &insert, nullptr);
  const std::uint64_t now = wall_ms();
  for (std::size_t i = 0; i < count; ++i) {
    const MemoryRecord r = make_record(i, now);
    sqlite3_bind_text(insert, 1, r.content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, r.summary->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid, content, summary FROM fts WHERE fts MATCH ? ORDER BY rank LIMIT 10", -1,
                         &query, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    ms.push_back(timed_ms([&] {
      sqlite3_bind_text(query, 1, "project OR deadline", -1, SQLITE_STATIC);
      int rows = 0;
      while (sqlite3_step(query) == SQLITE_ROW) ++rows;
      sqlite3_reset(query);
      benchmark::DoNotOptimize(rows);
    }));
  }
  report(state, ms);
  // How many times faster each recall shape of this size ran, and the least.
  const double fts5 = percentile(ms, 0.50);
  double least = 0.0;
  for (const auto& [shape, p50] : recall_p50s()) {
    const auto& [records, embedding, kind] = shape;
    if (records != count || p50 <= 0.0) continue;
    const double times = fts5 / p50;
    state.counters["times_faster_e" + std::to_string(embedding) + "_q" + std::to_string(kind)] = times;
    least = least == 0.0 ? times : std::min(least, times);
  }
  if (least > 0.0) state.counters["least_times_faster"] = least;
  sqlite3_finalize(query);
  sqlite3_close(db);
}

long rss_anon_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return 0;
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Memory the mirror adds per KB of stored record text; arg: records.
void BM_MirrorMemory(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Fixture f(count, false);
  double heap_per_kb = 0.0;
  double rss_per_kb = 0.0;
  for (auto _ : state) {
    const std::size_t heap_before = heap_in_use();
    const long rss_before = rss_anon_kb();
    benchmark::DoNotOptimize(&f.store());
    const double stored_kb = static_cast<double>(f.stored_bytes()) / 1024.0;
    heap_per_kb = static_cast<double>(heap_in_use() - heap_before) / stored_kb;
    rss_per_kb = static_cast<double>(rss_anon_kb() - rss_before) * 1024.0 / stored_kb;
    f.close();
  }
  state.counters["stored_kb"] = static_cast<double>(f.stored_bytes()) / 1024.0;
  state.counters["heap_bytes_per_stored_kb"] = heap_per_kb;
  state.counters["rss_anon_bytes_per_stored_kb"] = rss_per_kb;
}

BENCHMARK(BM_MirrorMemory)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitSync)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upsert)
    ->ArgsProduct({{2000, 20000, 200000}, {0, 1}})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recall)
    ->ArgsProduct({{2000, 20000, 200000}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fts5Reference)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecallWhileUpserting)->Arg(2000)->Arg(20000)->Arg(200000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvex::memory
