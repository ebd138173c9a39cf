#include "platform/main_queue.h"

#include <algorithm>

namespace talvex::platform {

void QueuedWork::cancel() {
  if (state_) state_->cancelled = true;
}

bool QueuedWork::active() const { return state_ && !state_->cancelled && !state_->finished; }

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
