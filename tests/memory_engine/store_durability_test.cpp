// An upsert is one transaction: a writer killed anywhere leaves whole
// upserts only; recalls running beside upserts see one state or the next.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "generator.h"
#include "memory_engine/recall.h"
#include "memory_engine/store.h"

namespace talvex::memory {
namespace {

using testing::base_record;
using testing::FakeClock;
using testing::Generator;
using testing::TempDir;

MemoryEngineConfig small_limit() {
  MemoryEngineConfig engine = MemoryEngineConfig::application();
  engine.max_records_per_namespace = 8;
  return engine;
}

// The i-th upsert of the stream: new ids, some re-upserted with a new key,
// and the size limit archiving as it goes.
UpsertRequest stream_request(int i, std::uint64_t now_ms) {
  const bool again = i % 5 == 4;
  MemoryRecord r = base_record("s-" + std::to_string(again ? i - 2 : i));
  r.content = "stream " + std::to_string(i);
  r.created_at_unix_ms = now_ms;
  r.updated_at_unix_ms = now_ms + static_cast<std::uint64_t>(i);
  return {r, "key-" + std::to_string(i)};
}

TEST(StoreDurability, KilledWriterLeavesWholeUpserts) {
  TempDir dir;
  FakeClock clock;
  Generator gen(4242);
  int next = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int first = next;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      auto store = MemoryStore::open({dir.path(), small_limit(), EmbeddingProvider::disabled()}, clock.clock());
      if (!store.ok()) ::_exit(2);
      for (int i = first;; ++i) {
        if (!(*store)->upsert(stream_request(i, clock.now_ms())).ok()) ::_exit(3);
        if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(4);
      }
    }
    ::close(fds[1]);
    // Kill after a random number of acknowledged upserts, mid-way into the next.
    const int acks = 1 + static_cast<int>(gen.below(12));
    int last = first - 1;
    for (int a = 0; a < acks; ++a) ASSERT_EQ(::read(fds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    if (gen.chance(50)) std::this_thread::yield();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Upserts acknowledged after the ones counted, before the kill landed.
    int extra = 0;
    while (::read(fds[0], &extra, sizeof extra) == static_cast<ssize_t>(sizeof extra)) last = extra;
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto store = MemoryStore::open({dir.path(), small_limit(), EmbeddingProvider::disabled()}, clock.clock());
    ASSERT_TRUE(store.ok()) << store.error().display();
    // Every record decodes, and every returned upsert is there.
    auto all = (*store)->scan_records();
    ASSERT_TRUE(all.ok()) << all.error().display();
    std::set<std::string> ids;
    for (const auto& s : *all) ids.insert(s.record.id);
    for (int i = 0; i <= last; ++i) {
      const MemoryRecord r = stream_request(i, 0).record;
      EXPECT_TRUE(ids.contains(r.id)) << i;
    }
    const auto latest = (*store)->get_record(stream_request(last, 0).record.id);
    ASSERT_TRUE(latest.ok() && latest->has_value());
    EXPECT_EQ((*latest)->idempotency_key, "key-" + std::to_string(last));
    // The size limit held at every commit.
    std::size_t live = 0;
    for (const auto& s : *all) live += s.record.quality_state == MemoryQualityState::kActive ? 1 : 0;
    EXPECT_LE(live, 8u);
    store->reset();

    // Every mapping points at a record that carries its key, and every
    // record's key has its mapping.
    auto db = KvStore::open(dir.path());
    ASSERT_TRUE(db.ok());
    std::set<std::string> mapped;
    ASSERT_TRUE((*db)->scan(*(*db)->tree("idempotency"), [&](std::string_view key, std::string_view id) {
      mapped.emplace(key);
      bool found = false;
      for (const auto& s : *all) {
        if (s.record.id == id) {
          found = s.idempotency_key && idempotency_key_text(s.record.scope, *s.idempotency_key) == key;
        }
      }
      EXPECT_TRUE(found) << "mapping to " << id;
      return true;
    }).ok());
    for (const auto& s : *all) {
      if (s.idempotency_key) {
        EXPECT_TRUE(mapped.contains(idempotency_key_text(s.record.scope, *s.idempotency_key)));
      }
    }
    next = last + 1;
  }
}

// With the size limit at L and every upsert adding the newest record, each
// upsert also archives the oldest live one: a recall that saw the write
// without its archive (or the reverse) would count L + 1 (or L - 1).
TEST(StoreDurability, RecallsSeeOneStateOrTheNext) {
  TempDir dir;
  FakeClock clock;
  constexpr std::uint64_t kLimit = 40;
  constexpr int kUpserts = 150;
  MemoryEngineConfig engine = MemoryEngineConfig::application();
  engine.max_records_per_namespace = kLimit;
  auto opened = MemoryStore::open({dir.path(), engine, EmbeddingProvider::disabled()}, clock.clock());
  ASSERT_TRUE(opened.ok());
  MemoryStore& store = **opened;
  const auto request = [&](int i) {
    MemoryRecord r = base_record("w-" + std::to_string(1000 + i));
    r.content = "window entry";
    r.created_at_unix_ms = clock.now_ms();
    r.updated_at_unix_ms = clock.now_ms() - 100'000 + static_cast<std::uint64_t>(i);
    return UpsertRequest{r, std::nullopt};
  };
  for (int i = 0; i < static_cast<int>(kLimit); ++i) ASSERT_TRUE(store.upsert(request(i)).ok());

  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  std::vector<std::string> faults(4);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      RecallQuery q;
      q.scope = base_record().scope;
      q.query_text = t % 2 ? "window" : "";
      q.max_items = 1000;
      while (!done.load() && faults[t].empty()) {
        auto result = memory_store_recall(store, q);
        if (!result.ok()) {
          faults[t] = result.error().display();
          failed = true;
          break;
        }
        // The live records are always the newest L of one prefix of the stream.
        std::vector<int> seq;
        for (const auto& hit : result->hits) seq.push_back(std::stoi(hit.record.id.substr(2)) - 1000);
        std::sort(seq.begin(), seq.end());
        if (result->candidate_count != kLimit || seq.size() != kLimit || seq.back() - seq.front() != kLimit - 1) {
          faults[t] = "saw " + std::to_string(result->candidate_count) + " live records";
          failed = true;
        }
        ++checked;
      }
    });
  }
  for (int i = static_cast<int>(kLimit); i < static_cast<int>(kLimit) + kUpserts; ++i) {
    ASSERT_TRUE(store.upsert(request(i)).ok());
  }
  // Readers keep reading until each has had a turn.
  while (checked.load() < 8 && !failed.load()) std::this_thread::yield();
  done = true;
  for (auto& r : readers) r.join();
  for (const auto& f : faults) EXPECT_EQ(f, "");
}

}  // namespace
}  // namespace talvex::memory
