#include "runtime/tasks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "common/log.h"
#include "runtime/signals.h"

namespace talvex::runtime {
namespace {

constexpr const char* kTasksTarget = "talvex_lib::runtime";
using Clock = std::chrono::steady_clock;

template <typename F>
void run_logged(F&& f, const char* what) {
  try {
    f();
  } catch (const std::exception& e) {
    log::error(kTasksTarget, "{} failed: {}", what, e.what());
  } catch (...) {
    log::error(kTasksTarget, "{} failed", what);
  }
}

}  // namespace

struct Tasks::Timer::State {
  std::mutex mutex;
  bool cancelled = false;
  std::unique_ptr<asio::steady_timer> timer;
};

// Threads hold the Impl by shared pointer, so one left behind at shutdown
// never sees it freed.
struct Tasks::Impl : std::enable_shared_from_this<Tasks::Impl> {
  struct Job {
    std::function<void()> work;
    std::function<void()> abandon;
  };

  std::chrono::milliseconds shutdown_deadline{3000};
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_guard;

  std::mutex mutex;  // guards everything below
  std::condition_variable jobs_cv;     // blocking threads wait for jobs here
  std::condition_variable threads_cv;  // shutdown waits for threads here
  std::deque<Job> jobs;
  bool stopping = false;
  std::size_t live_threads = 0;
  std::vector<std::thread> threads;

  std::mutex timers_mutex;
  std::vector<std::weak_ptr<Timer::State>> timers;

  void thread_ended() {
    std::lock_guard lock(mutex);
    --live_threads;
    threads_cv.notify_all();
  }

  void start_workers(std::size_t count) {
    const TerminationSignalsBlocked for_the_main_thread;
    for (std::size_t i = 0; i < count; ++i) {
      ++live_threads;
      threads.emplace_back([self = shared_from_this()] {
        pthread_setname_np(pthread_self(), "talvex-worker");
        while (true) {
          bool done = false;
          // A task must not take its worker down with it.
          run_logged([&] {
            self->io.run();
            done = true;
          }, "task");
          if (done) break;
        }
        self->thread_ended();
      });
    }
  }

  void start_blocking(std::size_t count) {
    const TerminationSignalsBlocked for_the_main_thread;
    for (std::size_t i = 0; i < count; ++i) {
      ++live_threads;
      threads.emplace_back([self = shared_from_this()] {
        pthread_setname_np(pthread_self(), "talvex-blocking");
        while (true) {
          Job job;
          {
            std::unique_lock lock(self->mutex);
            self->jobs_cv.wait(lock, [&] { return self->stopping || !self->jobs.empty(); });
            if (self->stopping) break;
            job = std::move(self->jobs.front());
            self->jobs.pop_front();
          }
          run_logged(job.work, "blocking job");
        }
        self->thread_ended();
      });
    }
  }
};

Tasks::Tasks() : Tasks(Options{}) {}

Tasks::Tasks(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->shutdown_deadline = options.shutdown_deadline;
  impl_->io_guard.emplace(impl_->io.get_executor());
  std::lock_guard lock(impl_->mutex);
  impl_->start_workers(std::max<std::size_t>(1, options.workers));
  impl_->start_blocking(std::max<std::size_t>(1, options.blocking_threads));
}

Tasks::~Tasks() { shutdown(); }

bool Tasks::shutting_down() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stopping;
}

void Tasks::shutdown() {
  std::deque<Impl::Job> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    dropped.swap(impl_->jobs);
    threads.swap(impl_->threads);
    impl_->jobs_cv.notify_all();
  }
  // Jobs that never started wake whoever waits for them, so a worker parked
  // on one can return before we wait for the workers.
  for (auto& job : dropped) {
    if (job.abandon) run_logged(job.abandon, "abandoning a blocking job");
  }
  dropped.clear();
  impl_->io_guard.reset();
  impl_->io.stop();

  bool all_ended;
  {
    std::unique_lock lock(impl_->mutex);
    // A task calling shutdown from a worker cannot wait for itself.
    const bool on_own_thread = std::any_of(threads.begin(), threads.end(),
                                           [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    const std::size_t self = on_own_thread ? 1 : 0;
    all_ended = impl_->threads_cv.wait_until(lock, Clock::now() + impl_->shutdown_deadline,
                                              [&] { return impl_->live_threads <= self; });
  }
  for (auto& t : threads) {
    if (all_ended && t.get_id() != std::this_thread::get_id()) {
      t.join();
    } else {
      t.detach();
    }
  }
  if (!all_ended) log::warn(kTasksTarget, "runtime threads still busy at shutdown; leaving them behind");

  // Timers may outlive us in their handles; release their hold on the loop now.
  std::lock_guard timers_lock(impl_->timers_mutex);
  for (auto& weak : impl_->timers) {
    if (auto state = weak.lock()) {
      std::lock_guard state_lock(state->mutex);
      state->cancelled = true;
      if (all_ended) state->timer.reset();
    }
  }
  impl_->timers.clear();
}

void Tasks::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void Tasks::post_blocking(std::function<void()> work, std::function<void()> abandon) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping) {
      impl_->jobs.push_back(Impl::Job{std::move(work), std::move(abandon)});
      impl_->jobs_cv.notify_one();
      return;
    }
  }
  if (abandon) run_logged(abandon, "abandoning a blocking job");
}

asio::io_context& Tasks::io() { return impl_->io; }

Tasks::Timer Tasks::after(std::chrono::milliseconds delay, std::function<void()> task) {
  Timer handle;
  handle.state_ = std::make_shared<Timer::State>();
  auto state = handle.state_;
  {
    std::lock_guard timers_lock(impl_->timers_mutex);
    std::erase_if(impl_->timers, [](const auto& weak) { return weak.expired(); });
    impl_->timers.push_back(state);
  }
  std::lock_guard lock(state->mutex);
  state->timer = std::make_unique<asio::steady_timer>(impl_->io, delay);
  state->timer->async_wait([state, task = std::move(task)](const std::error_code& ec) {
    {
      std::lock_guard lock(state->mutex);
      if (ec || state->cancelled) return;
      state->cancelled = true;  // fired: no longer active
    }
    task();
  });
  return handle;
}

void Tasks::Timer::cancel() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  if (state_->timer) state_->timer->cancel();
}

bool Tasks::Timer::active() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->cancelled;
}

}  // namespace talvex::runtime
