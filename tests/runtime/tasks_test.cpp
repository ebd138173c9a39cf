#include "runtime/tasks.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace talvex::runtime {
namespace {

TEST(Tasks, BlockingWorkRunsOffTheTaskAndIsAwaited) {
  Tasks tasks(Tasks::Options{2, 2});
  std::promise<std::pair<std::thread::id, std::thread::id>> ids;
  tasks.spawn([&] {
    const auto task_thread = std::this_thread::get_id();
    auto blocking_thread = tasks.spawn_blocking([] { return std::this_thread::get_id(); }).get();
    ids.set_value({task_thread, blocking_thread});
  });
  const auto [task_thread, blocking_thread] = ids.get_future().get();
  EXPECT_NE(task_thread, blocking_thread);
  EXPECT_NE(task_thread, std::this_thread::get_id());
}

TEST(Tasks, BlockingFailuresReachTheAwaiter) {
  Tasks tasks;
  auto f = tasks.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  EXPECT_THROW(Tasks::block_on(std::move(f)), std::runtime_error);
}

TEST(Tasks, AThrowingTaskDoesNotStopTheWorkers) {
  Tasks tasks(Tasks::Options{1, 1});
  tasks.spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> ran;
  tasks.spawn([&] { ran.set_value(); });
  ran.get_future().get();
}

TEST(Tasks, CancelledTimerNeverFires) {
  Tasks tasks;
  std::atomic<int> fired{0};
  auto cancelled = tasks.after(std::chrono::minutes(10), [&] { fired += 100; });
  cancelled.cancel();
  std::promise<void> done;
  auto t = tasks.after(std::chrono::milliseconds(1), [&] {
    fired += 1;
    done.set_value();
  });
  done.get_future().get();
  EXPECT_FALSE(t.active());
  tasks.shutdown();
  EXPECT_EQ(fired.load(), 1);
}

}  // namespace
}  // namespace talvex::runtime
