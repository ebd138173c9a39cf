#include "common/clocks.h"

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(ElapsedClock, WholeMillisecondsPlusOne) {
  struct Case {
    std::int64_t start_ns, now_ns;
    std::uint64_t want;
  };
  const Case cases[] = {
      {5'000'000, 5'000'000, 1},        // the first reading itself
      {5'000'000, 5'999'999, 1},        // below a millisecond is dropped
      {5'000'000, 6'000'000, 2},
      {0, 1'499'999'999, 1500},
      {5'000'000, 4'000'000, 1},        // before the start counts as 0
      {0, 86'400'000'000'000, 86'400'001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elapsed_millis(c.start_ns, c.now_ns), c.want) << c.start_ns << " " << c.now_ns;
  }
}

TEST(ElapsedClock, NeverZeroAndNeverBackwards) {
  std::uint64_t last = elapsed_since_start();
  EXPECT_GE(last, 1u);
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = elapsed_since_start();
    EXPECT_GE(now, last);
    last = now;
  }
}

}  // namespace
}  // namespace talvex
