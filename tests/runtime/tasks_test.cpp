#include "runtime/tasks.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/awaiting.h"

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

// The continuation gets the job's value or what it threw, and the lone
// worker is free while the job runs.
TEST(Tasks, ThenBlockingContinuesOnAWorkerWithTheOutcome) {
  Tasks tasks(Tasks::Options{1, 2});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<int> value;
  std::promise<std::string> thrown;
  then_blocking(tasks, 
      [released] {
        released.wait();
        return 5;
      },
      [&](std::future<int> f) { value.set_value(f.get()); });
  then_blocking(tasks, []() -> int { throw std::runtime_error("disk gone"); }, [&](std::future<int> f) {
    try {
      f.get();
    } catch (const std::exception& e) {
      thrown.set_value(e.what());
    }
  });
  EXPECT_EQ(thrown.get_future().get(), "disk gone");
  std::promise<void> quick;
  tasks.spawn([&] { quick.set_value(); });
  quick.get_future().get();
  release.set_value();
  EXPECT_EQ(value.get_future().get(), 5);
}

// Looks until the state holds, or gives up after the last look's interval.
TEST(Tasks, PollLooksUntilItHoldsOrTheLooksRunOut) {
  Tasks tasks(Tasks::Options{1, 1});
  std::atomic<int> looks{0};
  std::promise<bool> held;
  poll(tasks, [&] { return ++looks == 3; }, std::chrono::milliseconds(1), 10, [&](bool h) { held.set_value(h); });
  EXPECT_TRUE(held.get_future().get());
  EXPECT_EQ(looks.load(), 3);

  std::atomic<int> more{0};
  std::promise<bool> gave_up;
  poll(tasks, [&] { return ++more > 100; }, std::chrono::milliseconds(1), 4, [&](bool h) { gave_up.set_value(h); });
  EXPECT_FALSE(gave_up.get_future().get());
  EXPECT_EQ(more.load(), 4);

  std::promise<bool> none;
  poll(tasks, [] { return true; }, std::chrono::milliseconds(1), 0, [&](bool h) { none.set_value(h); });
  EXPECT_FALSE(none.get_future().get());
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

namespace talvex::runtime {
namespace {

TEST(TasksShutdown, AWorkerParkedOnAQueuedBlockingJobWakesWithShuttingDown) {
  Tasks tasks(Tasks::Options{1, 1, std::chrono::milliseconds(5000)});
  // The only blocking thread is held until the shutdown has begun.
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  std::promise<void> busy;
  tasks.post_blocking([&busy, held] {
    busy.set_value();
    held.wait();
  });
  busy.get_future().wait();
  std::promise<std::string> outcome;
  std::promise<void> queued;
  tasks.spawn([&] {
    auto job = tasks.spawn_blocking([] { return 1; });
    queued.set_value();
    try {
      Tasks::block_on(std::move(job));
      outcome.set_value("ran");
    } catch (const ShuttingDown& e) {
      outcome.set_value(e.what());
    }
  });
  queued.get_future().wait();
  std::thread releaser([&] {
    while (!tasks.shutting_down()) std::this_thread::yield();
    hold.set_value();
  });
  tasks.shutdown();
  releaser.join();
  EXPECT_EQ(outcome.get_future().get(), "runtime is shutting down");
}

TEST(TasksShutdown, WorkPostedAfterShutdownIsAbandonedAtOnce) {
  Tasks tasks(Tasks::Options{1, 1});
  tasks.shutdown();
  auto late = tasks.spawn_blocking([] { return 1; });
  EXPECT_THROW(late.get(), ShuttingDown);
  bool abandoned = false;
  tasks.post_blocking([] {}, [&] { abandoned = true; });
  EXPECT_TRUE(abandoned);
}

TEST(TasksShutdown, AJobStuckPastTheDeadlineIsLeftBehind) {
  log::Capture quiet;
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    Tasks tasks(Tasks::Options{1, 1, std::chrono::milliseconds(20)});
    std::promise<void> started;
    tasks.post_blocking([&started, release] {
      started.set_value();
      while (!release->load()) std::this_thread::yield();
    });
    started.get_future().wait();
    tasks.shutdown();  // returns although the job still runs
  }
  release->store(true);
}

}  // namespace
}  // namespace talvex::runtime
