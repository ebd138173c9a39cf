#include "runtime/tasks.h"

#include <algorithm>
#include <atomic>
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

namespace talvex::runtime {

struct Tasks::Timer::State {
  std::mutex mutex;
  bool cancelled = false;
  std::unique_ptr<asio::steady_timer> timer;
};

struct Tasks::Impl {
  asio::io_context io;
  asio::io_context blocking;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_guard;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_guard;
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};
  std::mutex stop_mutex;
  std::mutex timers_mutex;
  std::vector<std::weak_ptr<Timer::State>> timers;

  void start(asio::io_context& ctx, std::size_t count, const char* name) {
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([&ctx, name] {
        pthread_setname_np(pthread_self(), name);
        while (true) {
          try {
            ctx.run();
            return;
          } catch (const std::exception& e) {
            // A task must not take its worker down with it.
            log::error("talvex_lib::runtime", "task failed: {}", e.what());
          } catch (...) {
            log::error("talvex_lib::runtime", "task failed");
          }
        }
      });
    }
  }
};


Tasks::Tasks() : Tasks(Options{}) {}

Tasks::Tasks(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->io_guard.emplace(impl_->io.get_executor());
  impl_->blocking_guard.emplace(impl_->blocking.get_executor());
  impl_->start(impl_->io, std::max<std::size_t>(1, options.workers), "talvex-worker");
  impl_->start(impl_->blocking, std::max<std::size_t>(1, options.blocking_threads), "talvex-blocking");
}

Tasks::~Tasks() { shutdown(); }

void Tasks::shutdown() {
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->stopped.exchange(true)) return;
  impl_->io_guard.reset();
  impl_->blocking_guard.reset();
  impl_->io.stop();
  impl_->blocking.stop();
  for (auto& t : impl_->threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
  impl_->threads.clear();
  // Timers may outlive us in their handles; release their hold on the loop now.
  std::lock_guard timers_lock(impl_->timers_mutex);
  for (auto& weak : impl_->timers) {
    if (auto state = weak.lock()) {
      std::lock_guard state_lock(state->mutex);
      state->cancelled = true;
      state->timer.reset();
    }
  }
  impl_->timers.clear();
}

void Tasks::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

void Tasks::post_blocking(std::function<void()> work) { asio::post(impl_->blocking, std::move(work)); }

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
