#include "runtime/app_platform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/clipboard.h"
#include "platform/main_queue.h"
#include "runtime/app.h"

namespace talvex::runtime {

namespace {

std::chrono::milliseconds to_ms(double seconds) {
  if (!(seconds > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, 1e9) * 1000.0)));
}

class AppMainQueue : public platform::MainQueue, public std::enable_shared_from_this<AppMainQueue> {
 public:
  explicit AppMainQueue(App& app) : app_(app) {}

  void post(std::function<void()> work) override { (void)app_.run_on_main_thread(std::move(work)); }

  platform::QueuedWork post_after(double seconds, std::function<void()> work) override {
    auto state = std::make_shared<platform::QueuedWork::State>();
    (void)app_.run_on_main_thread_after(to_ms(seconds), [state, work = std::move(work)] {
      if (state->cancelled || state->finished.exchange(true)) return;
      work();
    });
    return platform::QueuedWork(state);
  }

  platform::QueuedWork repeating(double period, double, std::function<void()> tick) override {
    auto state = std::make_shared<platform::QueuedWork::State>();
    schedule_tick(std::max(period, 0.001), state, std::make_shared<std::function<void()>>(std::move(tick)));
    return platform::QueuedWork(state);
  }

  bool is_main_thread() const override { return app_.on_main_thread(); }

 private:
  void schedule_tick(double period, std::shared_ptr<platform::QueuedWork::State> state,
                     std::shared_ptr<std::function<void()>> tick) {
    std::weak_ptr<AppMainQueue> weak = weak_from_this();
    (void)app_.run_on_main_thread_after(to_ms(period), [weak, period, state, tick] {
      if (state->cancelled) return;
      (*tick)();
      if (auto self = weak.lock(); self && !state->cancelled) self->schedule_tick(period, state, tick);
    });
  }

  App& app_;
};

struct ClipboardSlot {
  std::shared_ptr<platform::Clipboard> clipboard;
};

std::mutex g_install_mutex;

}  // namespace

std::shared_ptr<platform::MainQueue> app_main_queue(App& app) { return std::make_shared<AppMainQueue>(app); }

void install_clipboard(App& app, std::shared_ptr<platform::Clipboard> clipboard) {
  std::lock_guard lock(g_install_mutex);
  if (app.try_state<ClipboardSlot>()) return;
  app.manage(std::make_shared<ClipboardSlot>(ClipboardSlot{std::move(clipboard)}));
}

std::shared_ptr<platform::Clipboard> app_clipboard(App& app) {
  std::lock_guard lock(g_install_mutex);
  if (auto slot = app.try_state<ClipboardSlot>()) return slot->clipboard;
  auto clipboard = platform::open_desktop_clipboard(app.services());
  app.manage(std::make_shared<ClipboardSlot>(ClipboardSlot{clipboard}));
  return clipboard;
}

}  // namespace talvex::runtime
