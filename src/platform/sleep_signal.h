#pragma once
// The system's word that it is about to sleep or has just woken. `listen`
// runs on the calling thread (a service's) until `stop`, calling `on_change`
// there for each; it fails at once when the signal cannot be subscribed to.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace talvex::platform {

enum class SleepChange { Sleeping, Woke };
using SleepHandler = std::function<void(SleepChange)>;

class SleepSignal {
 public:
  virtual ~SleepSignal() = default;
  // `on_listening` runs once the subscription is in force.
  virtual Status listen(const SleepHandler& on_change, const std::function<void()>& on_listening) = 0;
  // Any thread; a stop before `listen` makes it return at once.
  virtual void stop() = 0;
};

// Tests say when the system sleeps and wakes; what comes before `listen`
// is kept for it.
class SimulatedSleepSignal final : public SleepSignal {
 public:
  Status listen(const SleepHandler& on_change, const std::function<void()>& on_listening) override;
  void stop() override;

  void send(SleepChange change);
  void fail_listen(std::string reason);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<SleepChange> pending_;
  bool stopped_ = false;
  std::optional<std::string> failure_;
};

// The login manager's PrepareForSleep (true: sleeping, false: woke) on the
// system bus, or on the bus at `address` when given; only the owner of the
// manager's name is heard.
std::unique_ptr<SleepSignal> make_login_sleep_signal(std::string address = {});

}  // namespace talvex::platform
