// A year of data written through the program's own write paths (the
// activity bridge's ticks with their captures and recognised text, its
// alerts, the voice exchanges, the tracker's frames), then what a start
// costs with it: opening the memory store up to the first unified recall,
// and the activity database up to its first search.
//
// The memory store keeps 30 days and the frames 14: records older than
// that are deleted by the retention as the year goes by, so the year ends
// in the state its last weeks leave. The bench writes those weeks (37
// days at the year's daily rates) on a clock that runs through them, which
// gives the year's final store without writing the 11 months the
// retention removes. TALVEX_YEAR_DAYS sets another number of days;
// TALVEX_YEAR_DIR keeps the year in that folder for the next run
// (scripts/year-check.sh starts the program on it).

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "activity/database.h"
#include "common/log.h"
#include "memory/activity_bridge.h"
#include "memory/ambient_capture.h"
#include "memory/voice_memory.h"
#include "memory/voice_memory_store.h"

namespace talvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMinuteMs = 60'000;
constexpr std::uint64_t kDayMs = 1'440 * kMinuteMs;
constexpr std::uint64_t kStartMs = 1'767'225'600'000;  // the first day of the year, 00:00 UTC
// Daily rates of a year of use: one activity record a minute over the
// active hours, the alerts the recorder raises, a few voice exchanges, and
// the frames the tracker keeps.
constexpr int kActivityPerDay = 1'150;
constexpr int kAlertsPerDay = 75;
constexpr int kExchangesPerDay = 7;
constexpr int kFramesPerDay = 2'750;

int year_days() {
  const char* days = std::getenv("TALVEX_YEAR_DAYS");
  return days && *days ? std::max(1, std::atoi(days)) : 37;
}

// The first day written: the fixed one, or with TALVEX_YEAR_ENDS_AT (ms
// since 1970) the days up to the one before it, so a program started then
// finds its data as recent as a year of use leaves it.
std::uint64_t first_day_ms() {
  const char* ends = std::getenv("TALVEX_YEAR_ENDS_AT");
  if (!ends || !*ends) return kStartMs;
  const std::uint64_t end = std::strtoull(ends, nullptr, 10);
  const std::uint64_t span = static_cast<std::uint64_t>(year_days()) * kDayMs;
  const std::uint64_t today = end / kDayMs * kDayMs;
  return today > span ? today - span : kStartMs;
}

// Words the texts are made of: a long tail of rare words beside common ones,
// as recognised screen text has.
std::string word(std::uint64_t n) {
  static const char* common[] = {"the", "and", "file", "edit", "view", "window", "help", "project", "build",
                                 "test", "open", "save", "message", "inbox", "search", "settings", "report",
                                 "meeting", "notes", "draft", "review", "merge", "branch", "commit"};
  if (n % 3 != 0) return common[n % std::size(common)];
  return fmt::format("w{}x{}", n % 7'919, (n / 7) % 97);
}

std::string text_of(std::uint64_t seed, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    out += word(seed >> 33);
  }
  return out;
}

struct App {
  const char* name;
  const char* title;
};
const App kApps[] = {{"Firefox", "Inbox - Mail"},        {"Code", "store.cpp - talvex"},
                     {"Terminal", "build"},               {"Slack", "general"},
                     {"Files", "Documents"},              {"Writer", "Quarterly report.odt"},
                     {"Calendar", "Week 12"},             {"Firefox", "Search results"},
                     {"Code", "recall.cpp - talvex"},     {"Spreadsheet", "Budget 2026.ods"}};

// Warnings and errors only: the year's writes log a line each.
class QuietSink : public log::Sink {
 public:
  bool enabled(log::Level level, std::string_view) const override {
    return level == log::Level::Warn || level == log::Level::Error;
  }
  void write(const log::Record& record) override { std::fprintf(stderr, "%s\n", record.message.c_str()); }
};

// The folder the year is written in, once per run; on tmpfs when there is
// one, so writing it is not bound by the disk's syncs.
struct Year {
  fs::path root;
  fs::path memory;
  fs::path data;
  std::uint64_t end_ms = 0;
  std::size_t records = 0;

  bool kept = false;  // a folder named by TALVEX_YEAR_DIR: reused when it holds a year, and left

  Year() {
    log::set_sink(std::make_shared<QuietSink>());
    const char* named = std::getenv("TALVEX_YEAR_DIR");
    kept = named && *named;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    root = kept ? fs::path(named) : base / fmt::format("talvex-year-{}", ::getpid());
    memory = root / "voice_memory";
    data = root / "data-root";
    if (kept && fs::exists(root / "end_ms")) {
      std::ifstream(root / "end_ms") >> end_ms >> records;
      return;
    }
    fs::remove_all(root);
    fs::create_directories(data);
    write();
    if (kept) std::ofstream(root / "end_ms") << end_ms << ' ' << records;
  }
  ~Year() {
    std::error_code ignored;
    if (!kept) fs::remove_all(root, ignored);
  }

  void write() {
    const int days = year_days();
    const std::uint64_t first_day = first_day_ms();
    std::uint64_t now = first_day;
    auto state = memory::open_voice_memory_store(
        memory, memory::MemoryEngineConfig::application(),
        [&now] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now)); });
    if (!state.ok()) throw std::runtime_error(state.error());
    activity::ActivityDb db([&now] { return static_cast<std::int64_t>(now); });
    if (auto opened = db.open(data); !opened.ok()) throw std::runtime_error(opened.error());

    memory::AmbientCapture capture;
    memory::BridgeOps ops;
    ops.capture = &capture;
    ops.privacy_mode = [] { return false; };
    ops.save_window_capture = [&](const std::string& app, const std::string&, const std::string&) -> Result<std::string> {
      return fmt::format("{}/.cache/talvex/talvex-captures/window-{}-{}-{}.png", root.string(), app, 4242, now);
    };
    ops.ocr_image_file = [&](const std::string&) -> Result<std::string> { return text_of(now, 90); };

    for (int day = 0; day < days; ++day) {
      const std::uint64_t day_ms = first_day + static_cast<std::uint64_t>(day) * kDayMs;
      const std::uint64_t active_from = day_ms + 4 * 60 * kMinuteMs;
      for (int f = 0; f < kFramesPerDay; ++f) {
        now = active_from + static_cast<std::uint64_t>(f) * (kActivityPerDay * kMinuteMs / kFramesPerDay);
        const App& app = kApps[static_cast<std::size_t>(f) % std::size(kApps)];
        (void)activity::store_frame(db, {app.name, app.title, text_of(now ^ 0x5bd1e995, 60), static_cast<std::int64_t>(now)});
      }
      (void)activity::prune_frames(db);
      for (int m = 0; m < kActivityPerDay; ++m) {
        now = active_from + static_cast<std::uint64_t>(m) * kMinuteMs + 5'000;
        const App& app = kApps[static_cast<std::size_t>(m / 17) % std::size(kApps)];
        activity::ActivitySnapshot snapshot;
        snapshot.captured_at = activity::SystemTime(std::chrono::milliseconds(now));
        snapshot.active_window = activity::ActivityWindow{app.title, app.name, std::nullopt, 4242};
        std::vector<activity::ActivityAlert> alerts;
        if (m % (kActivityPerDay / kAlertsPerDay) == 0) {
          activity::ActivityAlert alert;
          alert.kind = activity::ActivityAlertKind::LongRunningBackgroundProcess;
          alert.message = fmt::format("Process worker-{} has used {}% CPU for 30 minutes", now / kMinuteMs, 80 + m % 20);
          alert.process_name = "worker";
          alert.cpu_percent = 85.0f;
          alerts.push_back(std::move(alert));
        }
        memory::bridge_activity_to_memory(**state, ops, snapshot, alerts);
      }
      for (int e = 0; e < kExchangesPerDay; ++e) {
        now = active_from + static_cast<std::uint64_t>(e) * 97 * kMinuteMs + 30'000;
        memory::ExchangeInput input{text_of(now, 14), text_of(now + 1, 30), {"voice"}, 0.6f,
                                    fmt::format("s{}", day), std::nullopt, std::nullopt};
        (void)memory::voice_memory_store_exchange(**state, input, now);
      }
    }
    end_ms = now;
    auto all = (*state)->store()->scan_records();
    records = all.ok() ? all->size() : 0;
  }
};

Year& year() {
  static Year y;
  return y;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Opening the memory store of the year: what runs before the windows (the
// open), the records' read, the first unified recall after it, and the heap
// the open store holds.
void BM_YearMemoryStoreOpen(benchmark::State& state) {
  Year& y = year();
  const std::uint64_t end = y.end_ms;
  double before_island = 0, loaded = 0, first_recall = 0, heap = 0;
  for (auto _ : state) {
    const std::size_t heap_before = heap_in_use();
    const auto start = Clock::now();
    auto opened = memory::open_voice_memory_store(
        y.memory, memory::MemoryEngineConfig::application(),
        [end] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(end)); });
    if (!opened.ok()) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    before_island += ms_since(start);
    (void)(*opened)->store()->load();
    loaded += ms_since(start);
    auto answer = memory::recall_unified_context(**opened, "report", std::nullopt, {});
    first_recall += ms_since(start);
    benchmark::DoNotOptimize(answer);
    heap += static_cast<double>(heap_in_use() - heap_before) / (1024.0 * 1024.0);
    state.SetIterationTime(ms_since(start) / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(y.records);
  state.counters["before_island_ms"] = before_island / n;
  state.counters["open_ms"] = loaded / n;
  state.counters["first_recall_ms"] = first_recall / n;
  state.counters["heap_mb"] = heap / n;
}
BENCHMARK(BM_YearMemoryStoreOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Opening the activity database of the year up to its first search.
void BM_YearActivityDbOpen(benchmark::State& state) {
  Year& y = year();
  const auto end = static_cast<std::int64_t>(y.end_ms);
  double opened_ms = 0, searched_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    activity::ActivityDb db([end] { return end; });
    if (auto opened = db.open(y.data); !opened.ok()) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    opened_ms += ms_since(start);
    auto hits = activity::search_frames(db, "report", 0, end, 20);
    searched_ms += ms_since(start);
    benchmark::DoNotOptimize(hits);
    state.SetIterationTime(ms_since(start) / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["open_ms"] = opened_ms / n;
  state.counters["first_search_ms"] = searched_ms / n;
}
BENCHMARK(BM_YearActivityDbOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace talvex
