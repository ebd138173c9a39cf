#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_engine/ranking.h"

namespace talvex::memory {
namespace {

struct Spec {
  Spec(std::string id_, float total_, std::uint64_t updated_ = 0, float importance_ = 0.5f,
       std::optional<std::uint64_t> last_active_ = {}, std::optional<std::uint64_t> started_ = {})
      : id(std::move(id_)), total(total_), updated(updated_), importance(importance_), last_active(last_active_),
        started(started_) {}
  std::string id;
  float total;
  std::uint64_t updated;
  float importance;
  std::optional<std::uint64_t> last_active;
  std::optional<std::uint64_t> started;
};

RecallCandidate make(const Spec& s) {
  RecallCandidate c;
  c.record = testing::base_record(s.id);
  c.record.updated_at_unix_ms = s.updated;
  c.record.importance_score = s.importance;
  if (s.last_active || s.started) {
    c.record.episode = testing::base_episode();
    c.record.episode->last_active_unix_ms = s.last_active;
    c.record.episode->started_at_unix_ms = s.started;
  }
  c.breakdown.total = s.total;
  return c;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr auto kRel = RecallOrdering::kRelevance;
constexpr auto kChrono = RecallOrdering::kChronological;
constexpr auto kReverse = RecallOrdering::kReverseChronological;

TEST(Ranking, PairsComeOutInOrderWhateverTheInputOrder) {
  const std::uint64_t now = 100'000'000;
  const struct {
    const char* name;
    RecallOrdering ordering;
    bool blank;
    Spec first;
    Spec second;
  } cases[] = {
      {"higher total first", kRel, false, {"b", 2.0f}, {"a", 1.0f}},
      {"equal totals by id", kRel, false, {"a1", 1.0f}, {"a2", 1.0f}},
      {"prefix id first", kRel, false, {"a", 1.0f}, {"a1", 1.0f}},
      {"ids compare as unsigned bytes", kRel, false, {"z", 1.0f}, {"\xc3\xa9", 1.0f}},
      {"+NaN above everything", kRel, false, {"z", kNaN}, {"a", kInf}},
      {"-NaN below everything", kRel, false, {"a", -kInf}, {"z", -kNaN}},
      {"+0 above -0", kRel, false, {"z", 0.0f}, {"a", -0.0f}},
      {"blank: newer first despite lower total", kRel, true, {"z", 0.0f, now - 60'000}, {"a", 9.0f, now - 86'400'000}},
      {"blank: equal times by importance", kRel, true, {"z", 0.0f, now, 0.9f}, {"a", 0.0f, now, 0.1f}},
      {"blank: NaN importance above numbers", kRel, true, {"z", 0.0f, now, kNaN}, {"a", 0.0f, now, 1.0f}},
      {"blank: equal time and importance by id", kRel, true, {"a", 0.0f, now, 0.5f}, {"b", 5.0f, now, 0.5f}},
      {"blank: last active beats a newer update", kRel, true, {"a", 0.0f, 5, 0.5f, 50}, {"b", 0.0f, 40, 0.5f, 10}},
      {"blank: start used without last active", kRel, true, {"a", 0.0f, 5, 0.5f, {}, 60}, {"b", 0.0f, 50}},
      {"chronological oldest first", kChrono, false, {"z", 0.0f, 1}, {"a", 9.0f, 2}},
      {"chronological ties by total", kChrono, false, {"z", 2.0f, 1}, {"a", 1.0f, 1}},
      {"chronological ties by id", kChrono, false, {"a", 1.0f, 1}, {"b", 1.0f, 1}},
      {"reverse newest first", kReverse, false, {"z", 0.0f, 2}, {"a", 9.0f, 1}},
      {"reverse ties by total", kReverse, false, {"z", 2.0f, 1}, {"a", 1.0f, 1}},
      {"reverse ties by id", kReverse, false, {"a", 1.0f, 1}, {"b", 1.0f, 1}},
      {"unknown code ranks reverse", static_cast<RecallOrdering>(9), false, {"z", 0.0f, 2}, {"a", 9.0f, 1}},
      {"chronological ignores blank flag", kChrono, true, {"z", 0.0f, 1, 0.0f}, {"a", 0.0f, 2, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool swapped : {false, true}) {
      std::vector<RecallCandidate> list;
      list.push_back(make(swapped ? c.second : c.first));
      list.push_back(make(swapped ? c.first : c.second));
      rank_candidates(list, c.ordering, c.blank);
      EXPECT_EQ(list[0].record.id, c.first.id);
      EXPECT_EQ(list[1].record.id, c.second.id);
    }
  }
}

TEST(Ranking, TotalOrderOfFloats) {
  const std::vector<float> ascending = {-kNaN, -kInf, -1.0f, -std::numeric_limits<float>::denorm_min(), -0.0f,
                                        0.0f,  1e-30f, 1.0f,  kInf,                                      kNaN};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(total_order(ascending[i], ascending[i + 1]) < 0) << i;
    EXPECT_TRUE(total_order(ascending[i + 1], ascending[i]) > 0) << i;
  }
  EXPECT_TRUE(total_order(kNaN, kNaN) == 0);
}

TEST(Ranking, EvictionOrder) {
  auto stored = [](std::string id, std::uint64_t updated, float importance) {
    StoredRecord s{testing::base_record(std::move(id)), std::nullopt};
    s.record.updated_at_unix_ms = updated;
    s.record.importance_score = importance;
    return s;
  };
  std::vector<StoredRecord> records = {stored("c", 5, 0.1f), stored("b", 5, 0.9f), stored("a", 5, 0.9f),
                                       stored("d", 4, 1.0f), stored("e", 5, -0.0f), stored("f", 5, 0.0f)};
  std::stable_sort(records.begin(), records.end(), eviction_order);
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.record.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "e", "f", "c", "a", "b"}));
}

}  // namespace
}  // namespace talvex::memory
