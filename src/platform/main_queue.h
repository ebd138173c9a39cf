#pragma once
// The main thread's queue of work: posts run first in, first out; delayed
// items can be cancelled until they run; a repeating timer runs until it is
// invalidated. The application's queue (`runtime::app_main_queue`) runs
// everything on its loop; the manual queue runs due items in order as tests
// advance its clock.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace talvex::platform {

// A handle to one delayed item or timer. Copies share it; an empty handle
// is cancelled already.
class QueuedWork {
 public:
  QueuedWork() = default;
  void cancel();
  // Not yet run (delayed item) or not yet invalidated (timer), nor cancelled.
  bool active() const;

  struct State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
  };
  explicit QueuedWork(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Any thread.
  virtual void post(std::function<void()> work) = 0;
  virtual QueuedWork post_after(double seconds, std::function<void()> work) = 0;
  // Runs `tick` every `period` seconds, each run `tolerance` late at most.
  virtual QueuedWork repeating(double period, double tolerance, std::function<void()> tick) = 0;
  virtual bool is_main_thread() const = 0;
};

// A queue whose clock only moves when a test says so. The thread that
// creates it is its main thread.
class ManualMainQueue : public MainQueue {
 public:
  ManualMainQueue();
  void post(std::function<void()> work) override;
  QueuedWork post_after(double seconds, std::function<void()> work) override;
  QueuedWork repeating(double period, double tolerance, std::function<void()> tick) override;
  bool is_main_thread() const override;

  double now() const;
  // Runs what is due now, including what that work posts for now.
  std::size_t run_due();
  // Moves the clock forward, running every item when its time comes, in
  // order of due time and then of queueing.
  void advance(double seconds);
  void advance_to(double time);
  // Items and timers waiting (cancelled ones excluded).
  std::size_t pending() const;

  struct TimerInfo {
    double period;
    double tolerance;
    bool active;
  };
  std::vector<TimerInfo> timers() const;

 private:
  struct Item {
    double due;
    std::size_t order;
    std::function<void()> work;
    std::shared_ptr<QueuedWork::State> state;  // null for plain posts
    double period = 0;                           // > 0 for timers
  };
  bool run_one(double limit);

  mutable std::mutex mutex_;
  std::thread::id main_;
  double now_ = 0;
  std::size_t order_ = 0;
  std::vector<Item> items_;
  std::vector<std::pair<TimerInfo, std::shared_ptr<QueuedWork::State>>> timers_;
};

}  // namespace talvex::platform
