#pragma once
// Waits that hold no thread. A task that must wait for the blocking pool or
// for time to pass returns at once and goes on in a continuation, which runs
// on a worker when the wait is over (see README.md).

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/tasks.h"

namespace talvex::runtime {

// Runs `work` on the blocking pool, then `then` on a worker with the ready
// future of its result: its value, what it threw, or ShuttingDown when the
// runtime stopped before it started.
template <typename F, typename C>
void then_blocking(Tasks& tasks, F work, C then) {
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
  auto next = std::make_shared<C>(std::move(then));
  auto resume = [&tasks, next](std::future<R> outcome) {
    auto ready = std::make_shared<std::future<R>>(std::move(outcome));
    tasks.spawn([next, ready] { (*next)(std::move(*ready)); });
  };
  tasks.post_blocking(
      [job, resume] {
        (*job)();  // keeps the value or what it threw
        resume(job->get_future());
      },
      [resume] {
        std::promise<R> dropped;
        dropped.set_exception(std::make_exception_ptr(ShuttingDown()));
        resume(dropped.get_future());
      });
}

// Looks at `done` on a worker up to `looks` times, `interval` apart, until
// it holds, then runs `then(held)`; after a last look that fails it still
// waits one interval first. Nothing waits between the looks.
void poll(Tasks& tasks, std::function<bool()> done, std::chrono::milliseconds interval, int looks,
          std::function<void(bool held)> then);

}  // namespace talvex::runtime
