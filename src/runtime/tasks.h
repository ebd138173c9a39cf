#pragma once
// The async runtime: worker threads for detached tasks and timers, and a
// separate pool for work that blocks (files, databases, child processes).
//
// Not for real-time work (audio, key polling): those run on named threads of
// their own. Code that wants coroutine tasks includes "runtime/asio_tasks.h"
// in its .cpp file; this header stays free of asio.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace asio {
class io_context;
}

namespace talvex::runtime {

class Tasks {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t blocking_threads = 8;
  };

  Tasks();
  explicit Tasks(Options options);
  ~Tasks();  // stops the workers; pending tasks are dropped
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Runs a task on a worker thread; nobody waits for it.
  void spawn(std::function<void()> task);

  // Runs work that may block on the blocking pool; the caller awaits the
  // future (never from the main thread's event loop).
  template <typename F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_blocking([promise, work = std::move(work)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          promise->set_value();
        } else {
          promise->set_value(work());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }

  // Runs `task` on a worker after `delay`, unless the returned timer is
  // cancelled first (dropping the handle does not cancel).
  class Timer {
   public:
    Timer() = default;
    void cancel();
    bool active() const;

   private:
    friend class Tasks;
    struct State;
    std::shared_ptr<State> state_;
  };
  Timer after(std::chrono::milliseconds delay, std::function<void()> task);

  // Waits for a future on the calling thread (start-up, exit, tests).
  template <typename T>
  static T block_on(std::future<T> future) {
    return future.get();
  }

  asio::io_context& io();
  void post_blocking(std::function<void()> work);

  // Stops accepting work and joins every thread.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvex::runtime
