#include "platform/main_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "runtime/app.h"

namespace talvex::platform {

void QueuedWork::cancel() {
  if (state_) state_->cancelled = true;
}

bool QueuedWork::active() const { return state_ && !state_->cancelled && !state_->finished; }

namespace {

std::chrono::milliseconds to_ms(double seconds) {
  if (!(seconds > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, 1e9) * 1000.0)));
}

class RuntimeMainQueue : public MainQueue, public std::enable_shared_from_this<RuntimeMainQueue> {
 public:
  explicit RuntimeMainQueue(runtime::App& app) : app_(app) {}

  void post(std::function<void()> work) override { (void)app_.run_on_main_thread(std::move(work)); }

  QueuedWork post_after(double seconds, std::function<void()> work) override {
    auto state = std::make_shared<QueuedWork::State>();
    runtime::App* app = &app_;
    app_.tasks().after(to_ms(seconds), [app, state, work = std::move(work)]() mutable {
      (void)app->run_on_main_thread([state, work = std::move(work)] {
        if (state->cancelled || state->finished.exchange(true)) return;
        work();
      });
    });
    return QueuedWork(state);
  }

  QueuedWork repeating(double period, double, std::function<void()> tick) override {
    auto state = std::make_shared<QueuedWork::State>();
    schedule_tick(std::max(period, 0.001), state, std::make_shared<std::function<void()>>(std::move(tick)));
    return QueuedWork(state);
  }

  bool is_main_thread() const override { return app_.on_main_thread(); }

 private:
  void schedule_tick(double period, std::shared_ptr<QueuedWork::State> state,
                     std::shared_ptr<std::function<void()>> tick) {
    std::weak_ptr<RuntimeMainQueue> weak = weak_from_this();
    runtime::App* app = &app_;
    app_.tasks().after(to_ms(period), [weak, app, period, state, tick] {
      if (state->cancelled) return;
      (void)app->run_on_main_thread([weak, period, state, tick] {
        if (state->cancelled) return;
        (*tick)();
        if (auto self = weak.lock(); self && !state->cancelled) self->schedule_tick(period, state, tick);
      });
    });
  }

  runtime::App& app_;
};

}  // namespace

std::shared_ptr<MainQueue> runtime_main_queue(runtime::App& app) { return std::make_shared<RuntimeMainQueue>(app); }

ManualMainQueue::ManualMainQueue() : main_(std::this_thread::get_id()) {}

void ManualMainQueue::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  items_.push_back({now_, order_++, std::move(work), nullptr});
}

QueuedWork ManualMainQueue::post_after(double seconds, std::function<void()> work) {
  auto state = std::make_shared<QueuedWork::State>();
  std::lock_guard lock(mutex_);
  items_.push_back({now_ + std::max(seconds, 0.0), order_++, std::move(work), state});
  return QueuedWork(state);
}

QueuedWork ManualMainQueue::repeating(double period, double tolerance, std::function<void()> tick) {
  auto state = std::make_shared<QueuedWork::State>();
  std::lock_guard lock(mutex_);
  period = std::max(period, 1e-6);
  items_.push_back({now_ + period, order_++, std::move(tick), state, period});
  timers_.push_back({TimerInfo{period, tolerance, true}, state});
  return QueuedWork(state);
}

bool ManualMainQueue::is_main_thread() const { return std::this_thread::get_id() == main_; }

double ManualMainQueue::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualMainQueue::run_one(double limit) {
  Item item;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [](const Item& i) { return i.state && i.state->cancelled; });
    auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == items_.end() || next->due > limit) return false;
    now_ = std::max(now_, next->due);
    if (next->period > 0) {
      // The timer stays queued for its next period; this run gets a copy.
      item = *next;
      next->due += next->period;
      next->order = order_++;
    } else {
      item = std::move(*next);
      items_.erase(next);
    }
  }
  if (item.state && item.period == 0) item.state->finished = true;
  item.work();
  return true;
}

std::size_t ManualMainQueue::run_due() {
  std::size_t ran = 0;
  while (run_one(now())) ++ran;
  return ran;
}

void ManualMainQueue::advance(double seconds) { advance_to(now() + seconds); }

void ManualMainQueue::advance_to(double time) {
  while (run_one(time)) {
  }
  std::lock_guard lock(mutex_);
  now_ = std::max(now_, time);
}

std::size_t ManualMainQueue::pending() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(items_.begin(), items_.end(), [](const Item& i) { return !i.state || !i.state->cancelled; }));
}

std::vector<ManualMainQueue::TimerInfo> ManualMainQueue::timers() const {
  std::lock_guard lock(mutex_);
  std::vector<TimerInfo> out;
  for (const auto& [info, state] : timers_) out.push_back({info.period, info.tolerance, !state->cancelled});
  return out;
}

}  // namespace talvex::platform
