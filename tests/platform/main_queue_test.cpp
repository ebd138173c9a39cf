#include "platform/main_queue.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::platform {
namespace {

TEST(ManualMainQueue, RunsDueItemsInOrder) {
  ManualMainQueue q;
  std::vector<std::string> ran;
  q.post([&] { ran.push_back("post 1"); });
  q.post_after(0.5, [&] { ran.push_back("after 0.5"); });
  q.post_after(0.2, [&] { ran.push_back("after 0.2 a"); });
  q.post_after(0.2, [&] { ran.push_back("after 0.2 b"); });
  QueuedWork cancelled = q.post_after(0.3, [&] { ran.push_back("cancelled"); });
  q.post([&] {
    ran.push_back("post 2");
    q.post([&] { ran.push_back("posted from work"); });
  });
  cancelled.cancel();
  EXPECT_FALSE(cancelled.active());
  EXPECT_EQ(q.run_due(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"post 1", "post 2", "posted from work"}));
  q.advance(0.2);
  EXPECT_EQ(q.now(), 0.2);
  q.advance(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"post 1", "post 2", "posted from work", "after 0.2 a", "after 0.2 b",
                                           "after 0.5"}));
  EXPECT_EQ(q.pending(), 0u);
}

TEST(ManualMainQueue, ItemsSeeTheirOwnTimeAndFinish) {
  ManualMainQueue q;
  std::vector<double> seen;
  QueuedWork item = q.post_after(0.4, [&] {
    seen.push_back(q.now());
    q.post_after(0.1, [&] { seen.push_back(q.now()); });
  });
  EXPECT_TRUE(item.active());
  q.advance(1);
  EXPECT_FALSE(item.active());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_DOUBLE_EQ(seen[0], 0.4);
  EXPECT_DOUBLE_EQ(seen[1], 0.5);
  EXPECT_EQ(q.now(), 1);
}

TEST(ManualMainQueue, RepeatingTimerUntilInvalidated) {
  ManualMainQueue q;
  int ticks = 0;
  QueuedWork timer;
  timer = q.repeating(0.25, 0.025, [&] {
    if (++ticks == 3) timer.cancel();
  });
  q.advance(2);
  EXPECT_EQ(ticks, 3);
  ASSERT_EQ(q.timers().size(), 1u);
  EXPECT_EQ(q.timers()[0].period, 0.25);
  EXPECT_EQ(q.timers()[0].tolerance, 0.025);
  EXPECT_FALSE(q.timers()[0].active);
}

TEST(ManualMainQueue, OtherThreadsQueue) {
  ManualMainQueue q;
  EXPECT_TRUE(q.is_main_thread());
  std::vector<int> ran;
  std::thread worker([&] {
    EXPECT_FALSE(q.is_main_thread());
    for (int i = 0; i < 100; ++i) q.post([&ran, i] { ran.push_back(i); });
  });
  worker.join();
  q.run_due();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

}  // namespace
}  // namespace talvex::platform
