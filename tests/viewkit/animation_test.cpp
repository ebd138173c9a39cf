#include "viewkit/animation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvex::viewkit {
namespace {

TEST(Spring, StartsAtThePresentedValueAndSettles) {
  const Spring island{0.34, 0.86};
  EXPECT_DOUBLE_EQ(island.value(0, 12, 22), 12);
  EXPECT_NEAR(island.settle_time(), 0.435, 0.005);
  EXPECT_FALSE(island.settled(0.42));
  EXPECT_TRUE(island.settled(0.44));
  EXPECT_NEAR(island.value(0.44, 12, 22), 22, 10 * 0.002);
  // Mid-way it is between the ends; a velocity toward the target carries it
  // further.
  const double mid = island.value(0.1, 12, 22);
  EXPECT_GT(mid, 12);
  EXPECT_LT(mid, 22);
  EXPECT_GT(island.value(0.05, 12, 22, 100), island.value(0.05, 12, 22, 0));
}

TEST(EaseOut, WaitsOutItsDelayThenEasesOut) {
  const EaseOut fade{0.18, 0.06};
  EXPECT_EQ(fade.progress(0), 0);
  EXPECT_EQ(fade.progress(0.059), 0);
  EXPECT_EQ(fade.progress(0.24), 1);
  EXPECT_TRUE(fade.done(0.24));
  // Ease-out: ahead of linear in the first half.
  EXPECT_GT(fade.progress(0.06 + 0.045), 0.25);
  EXPECT_LT(fade.progress(0.06 + 0.045), fade.progress(0.06 + 0.09));
  EXPECT_NEAR(bezier_timing(0, 0, 0.58, 1, 0.5), 0.684, 0.01);
}

}  // namespace
}  // namespace talvex::viewkit
