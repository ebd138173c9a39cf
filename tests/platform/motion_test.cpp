#include "platform/motion.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace talvex::platform {
namespace {

TEST(UniformRandom, SystemValuesLieInTheHalfOpenUnitRange) {
  auto random = system_uniform_random();
  double lowest = 1;
  double highest = 0;
  for (int i = 0; i < 2000; ++i) {
    const double u = random->next();
    ASSERT_GE(u, 0);
    ASSERT_LT(u, 1);
    lowest = std::min(lowest, u);
    highest = std::max(highest, u);
  }
  EXPECT_LT(lowest, 0.05);
  EXPECT_GT(highest, 0.95);
}

TEST(UniformRandom, ScriptedValuesThenTheFallback) {
  ScriptedRandom random(0.25);
  random.queue({0.1, 0.9});
  EXPECT_EQ(random.next(), 0.1);
  EXPECT_EQ(random.next(), 0.9);
  EXPECT_EQ(random.next(), 0.25);
  EXPECT_EQ(random.draws(), 3u);
}

TEST(ReduceMotion, SimulatedSettingPostsItsNotification) {
  SimulatedReduceMotion motion;
  int notified = 0;
  motion.observe([&] { ++notified; });
  EXPECT_FALSE(motion.reduced());
  motion.set(true);
  EXPECT_TRUE(motion.reduced());
  EXPECT_EQ(notified, 1);
}

TEST(ReduceMotion, ToolkitSettingIsOffWithoutADisplay) {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "a display may be open";
  auto motion = toolkit_reduce_motion();
  EXPECT_FALSE(motion->reduced());
  motion->observe([] {});
}

TEST(MediaClock, Monotonic) {
  auto clock = system_media_clock();
  const double a = clock->now();
  const double b = clock->now();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace talvex::platform
