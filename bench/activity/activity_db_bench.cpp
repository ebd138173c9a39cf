// Full-text search over a 14-day frame table (100,000 frames), with the
// p50 and p99 of single queries (target: p50 at most 2 ms); the dashboard's
// search as the page asks it (50 rows, the answer as JSON text; target: at
// most 50 ms for any word, the commonest included); and a session insert
// with its prune on a full table of 10,000 sessions.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "activity/commands.h"
#include "activity/database.h"

namespace talvex::activity {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'760'000'000'000;
constexpr int kVocabulary = 5000;

// Screen text reads like text: a few words are everywhere, most are rare
// (a Zipf-like draw over a fixed vocabulary "w0" ... "w4999").
std::string word(std::uint64_t& seed) {
  seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  const double u = static_cast<double>((seed >> 11) & ((1ULL << 53) - 1)) / static_cast<double>(1ULL << 53);
  const int rank = static_cast<int>(std::pow(static_cast<double>(kVocabulary), u)) - 1;
  return "w" + std::to_string(std::clamp(rank, 0, kVocabulary - 1));
}

// A database in a fresh folder, filled behind the code's back in one
// transaction.
struct Fixture {
  explicit Fixture(int frames, int sessions) {
    std::string pattern = (fs::temp_directory_path() / "talvex-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    db = std::make_unique<ActivityDb>([] { return kNow; });
    if (!db->open(dir).ok()) std::abort();
    sqlite3* raw = nullptr;
    sqlite3_open((dir / "data" / "memory.sqlite").c_str(), &raw);
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* frame = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES('App','Win',?1,?2)",
                       -1, &frame, nullptr);
    std::uint64_t seed = 42;
    for (int i = 0; i < frames; ++i) {
      std::string text;
      for (int w = 0; w < 60; ++w) text += word(seed) + ' ';
      text += "frame" + std::to_string(i);
      sqlite3_bind_text(frame, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(frame, 2, kNow - i * 1000);
      sqlite3_step(frame);
      sqlite3_reset(frame);
    }
    sqlite3_finalize(frame);
    sqlite3_stmt* session = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO activity_sessions(app_name,window_title,document,started_ms,ended_ms,duration_secs) "
                       "VALUES('App','Win',NULL,?1,?1,60)",
                       -1, &session, nullptr);
    for (int i = 0; i < sessions; ++i) {
      sqlite3_bind_int64(session, 1, kNow - 1'000'000 + i);
      sqlite3_step(session);
      sqlite3_reset(session);
    }
    sqlite3_finalize(session);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  ~Fixture() {
    db.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  std::unique_ptr<ActivityDb> db;
};

Fixture& frames_fixture() {
  static Fixture fixture(100'000, 0);
  return fixture;
}

void search(benchmark::State& state, const char* query) {
  Fixture& f = frames_fixture();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto hits = search_frames(*f.db, query, 0, std::numeric_limits<std::int64_t>::max(), 20);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!hits.ok() || hits->empty()) state.SkipWithError("no hits");
    benchmark::DoNotOptimize(hits);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}

// A word of middling frequency (in about 1 % of frames), and two of them.
void BM_SearchOneWord(benchmark::State& state) { search(state, "w700"); }
void BM_SearchTwoWords(benchmark::State& state) { search(state, "w300 w450"); }
BENCHMARK(BM_SearchOneWord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The command the dashboard calls while the person types, answer text
// included: a word in nearly every frame ("w0"), one in about 1 % ("w700"),
// a word in none, and half a word as typed so far.
void as_the_page_asks(benchmark::State& state, const char* query) {
  Fixture& f = frames_fixture();
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = activity_search_frames(*f.db, SearchFramesArgs{query, std::nullopt, std::nullopt, 50});
    if (!answer.ok()) state.SkipWithError(answer.error().c_str());
    const std::string text = answer.ok() ? answer->dump() : std::string();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["answer_bytes"] = static_cast<double>(bytes);
  }
}
void BM_DashboardSearchCommonWord(benchmark::State& state) { as_the_page_asks(state, "w0"); }
void BM_DashboardSearchMiddlingWord(benchmark::State& state) { as_the_page_asks(state, "w700"); }
void BM_DashboardSearchNoMatch(benchmark::State& state) { as_the_page_asks(state, "zanzibar"); }
void BM_DashboardSearchPartWord(benchmark::State& state) { as_the_page_asks(state, "w70"); }
BENCHMARK(BM_DashboardSearchCommonWord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DashboardSearchMiddlingWord)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DashboardSearchNoMatch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DashboardSearchPartWord)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SessionInsertWithPrune(benchmark::State& state) {
  Fixture f(0, 10'000);
  std::int64_t started = kNow;
  for (auto _ : state) {
    auto written = store_session(*f.db, {"Editor", "notes.txt", std::nullopt, ++started, started + 60'000, 60});
    if (!written.ok()) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_SessionInsertWithPrune)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvex::activity
