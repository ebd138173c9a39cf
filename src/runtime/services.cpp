#include "runtime/services.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>

#include "common/log.h"
#include "runtime/signals.h"

namespace talvex::runtime {
namespace {

constexpr const char* kServicesTarget = "talvex_lib::runtime::services";
using Clock = std::chrono::steady_clock;

void name_this_thread(const std::string& name) {
  // The kernel keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

struct ServiceContext::State {
  std::string name;
  mutable std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;
  bool done = false;
  std::vector<std::function<void()>> hooks;

  // Marks the stop and hands back the hooks to run, outside the lock.
  std::vector<std::function<void()>> request_stop() {
    std::lock_guard lock(mutex);
    if (stopping) return {};
    stopping = true;
    cv.notify_all();
    return std::move(hooks);
  }
};

const std::string& ServiceContext::name() const { return state_->name; }

bool ServiceContext::stopping() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopping;
}

bool ServiceContext::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return !state_->cv.wait_for(lock, timeout, [this] { return state_->stopping; });
}

void ServiceContext::on_stop(std::function<void()> hook) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopping) {
      state_->hooks.push_back(std::move(hook));
      return;
    }
  }
  hook();
}

struct Services::Impl {
  struct Entry {
    std::shared_ptr<ServiceContext::State> state;
    std::thread thread;
  };

  Options options;
  mutable std::mutex mutex;
  bool closed = false;
  std::vector<Entry> entries;  // start order

  static void run_hooks(std::vector<std::function<void()>> hooks, const std::string& name) {
    for (auto& hook : hooks) {
      try {
        hook();
      } catch (const std::exception& e) {
        log::error(kServicesTarget, "stop hook of service {} failed: {}", name, e.what());
      } catch (...) {
        log::error(kServicesTarget, "stop hook of service {} failed", name);
      }
    }
  }

  // Waits for the loop to end until `deadline`; joins it when it did, else
  // leaves the thread to finish on its own.
  static bool finish(Entry& entry, Clock::time_point deadline) {
    bool ended;
    {
      std::unique_lock lock(entry.state->mutex);
      ended = entry.state->cv.wait_until(lock, deadline, [&] { return entry.state->done; });
    }
    if (!entry.thread.joinable()) return ended;
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      entry.thread.detach();  // a service stopping itself
    } else if (ended) {
      entry.thread.join();
    } else {
      log::warn(kServicesTarget, "service {} did not stop in time; leaving it behind", entry.state->name);
      entry.thread.detach();
    }
    return ended;
  }

  static bool stop_entry(Entry& entry, Clock::time_point deadline) {
    run_hooks(entry.state->request_stop(), entry.state->name);
    return finish(entry, deadline);
  }

  // Takes the entry named `name` out of the list; the caller stops it.
  std::optional<Entry> take(const std::string& name) {
    std::lock_guard lock(mutex);
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.state->name == name; });
    if (it == entries.end()) return std::nullopt;
    Entry entry = std::move(*it);
    entries.erase(it);
    return entry;
  }
};

Services::Services() : Services(Options{}) {}

Services::Services(Options options) : impl_(std::make_shared<Impl>()) { impl_->options = options; }

Services::~Services() { stop_all(std::chrono::milliseconds(2000)); }

Status Services::start(const std::string& name, std::function<void(ServiceContext&)> loop) {
  if (name.empty()) return fail("a service needs a name");
  std::lock_guard lock(impl_->mutex);
  if (impl_->closed) return fail("services are stopping; " + name + " was not started");
  for (auto it = impl_->entries.begin(); it != impl_->entries.end(); ++it) {
    if (it->state->name != name) continue;
    {
      std::lock_guard state_lock(it->state->mutex);
      if (!it->state->done) return fail("service " + name + " is already running");
    }
    if (it->thread.joinable()) it->thread.join();  // ended: quick
    impl_->entries.erase(it);
    break;
  }
  auto state = std::make_shared<ServiceContext::State>();
  state->name = name;
  const auto restart_delay = impl_->options.restart_delay;
  Impl::Entry entry{state, {}};
  try {
    const TerminationSignalsBlocked for_the_main_thread;
    entry.thread = std::thread([state, restart_delay, loop = std::move(loop)] {
      name_this_thread(state->name);
      ServiceContext context(state);
      while (!context.stopping()) {
        try {
          loop(context);
          break;
        } catch (const std::exception& e) {
          log::error(kServicesTarget, "service {} failed: {}", state->name, e.what());
        } catch (...) {
          log::error(kServicesTarget, "service {} failed", state->name);
        }
        if (!context.wait_for(restart_delay)) break;
      }
      std::lock_guard state_lock(state->mutex);
      state->done = true;
      state->cv.notify_all();
    });
  } catch (const std::system_error& e) {
    return fail("service " + name + " could not start its thread: " + e.what());
  }
  impl_->entries.push_back(std::move(entry));
  return {};
}

Status Services::start_service(const std::string& name, std::function<void(ServiceControl&)> loop) {
  return start(name, [loop = std::move(loop)](ServiceContext& context) { loop(context); });
}

Status Services::every(const std::string& name, std::chrono::milliseconds period, std::function<void()> tick) {
  return start(name, [period, tick = std::move(tick)](ServiceContext& context) {
    do {
      try {
        tick();
      } catch (const std::exception& e) {
        log::error(kServicesTarget, "service {} tick failed: {}", context.name(), e.what());
      } catch (...) {
        log::error(kServicesTarget, "service {} tick failed", context.name());
      }
    } while (context.wait_for(period));
  });
}

bool Services::stop(const std::string& name, std::chrono::milliseconds deadline) {
  auto entry = impl_->take(name);
  if (!entry) return true;
  return Impl::stop_entry(*entry, Clock::now() + deadline);
}

bool Services::running(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& e : impl_->entries) {
    if (e.state->name != name) continue;
    std::lock_guard state_lock(e.state->mutex);
    return !e.state->done;
  }
  return false;
}

std::vector<std::string> Services::names() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& e : impl_->entries) {
    std::lock_guard state_lock(e.state->mutex);
    if (!e.state->done) out.push_back(e.state->name);
  }
  return out;
}

std::vector<std::string> Services::stop_all(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::vector<Impl::Entry> entries;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
    entries.swap(impl_->entries);
  }
  // Newest first: a later service may use an earlier one until it ends.
  // Past the deadline the rest are still asked, just not waited for.
  std::vector<std::string> late;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!Impl::stop_entry(*it, until)) late.push_back(it->state->name);
  }
  return late;
}

}  // namespace talvex::runtime
