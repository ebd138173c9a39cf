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
#include <stdexcept>
#include <type_traits>

namespace asio {
class io_context;
}

namespace talvex::runtime {

// What a blocking job that never started fails with.
struct ShuttingDown : std::runtime_error {
  ShuttingDown() : std::runtime_error("runtime is shutting down") {}
};

class Tasks {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t blocking_threads = 8;
    // How long shutdown waits for running work before leaving it behind.
    std::chrono::milliseconds shutdown_deadline{3000};
  };

  Tasks();
  explicit Tasks(Options options);
  ~Tasks();  // shuts down; pending tasks are dropped
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Runs a task on a worker thread; nobody waits for it.
  void spawn(std::function<void()> task);

  // Runs work that may block on the blocking pool; the caller awaits the
  // future (never from the main thread's event loop). A job that has not
  // started when the runtime shuts down fails with ShuttingDown, so nobody
  // waits for it for ever.
  template <typename F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_blocking(
        [promise, work = std::move(work)]() mutable {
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
        },
        [promise] { promise->set_exception(std::make_exception_ptr(ShuttingDown())); });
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
  // Queues blocking work; `abandon` runs instead when the work is dropped
  // at shutdown before it started (or is posted after it).
  void post_blocking(std::function<void()> work, std::function<void()> abandon = {});

  // Stops accepting work, fails the blocking jobs not yet started, and
  // waits for the running ones up to the shutdown deadline; threads still
  // busy then are left to finish on their own. Idempotent.
  void shutdown();
  bool shutting_down() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace talvex::runtime
