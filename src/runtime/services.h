#pragma once
// Services: the program's long-lived loops (trackers, watchers, readers of
// child processes, device loops, polls), each on a named thread of its own,
// so none of them ever holds a worker of the async runtime.
//
// A service is stopped by asking: its loop sees `stopping()`, its waits end
// early, and its stop hooks run (to close a descriptor a blocking read waits
// on, or kill a child). At exit the application stops every service, newest
// first, within one deadline; a loop that ignores its stop is left behind and
// reported, never waited for without end.
//
// Not for short work (use Tasks::spawn) nor for real-time audio callbacks.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/service_host.h"

namespace talvex::runtime {

class ServiceContext final : public ServiceControl {
 public:
  const std::string& name() const;
  bool stopping() const override;
  // Waits up to `timeout`; returns false as soon as the service is asked to
  // stop (at once when it already was).
  bool wait_for(std::chrono::milliseconds timeout) override;
  // Runs `hook` once when a stop is asked for, on the thread that asks; at
  // once on this thread when it already was.
  void on_stop(std::function<void()> hook) override;

 private:
  friend class Services;
  struct State;
  explicit ServiceContext(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Services final : public ServiceHost {
 public:
  struct Options {
    // Pause before a loop that threw is started again.
    std::chrono::milliseconds restart_delay{1000};
  };

  Services();
  explicit Services(Options options);
  ~Services() override;  // stops what still runs, with a short deadline
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Runs `loop` on a thread of its own named `name`. A throw is logged and
  // the loop started again after the restart delay unless stopping;
  // returning ends the service. Fails when `name` runs already, or once
  // `stop_all` has begun.
  Status start(const std::string& name, std::function<void(ServiceContext&)> loop);
  // The same, for layers that only know the host.
  Status start_service(const std::string& name, std::function<void(ServiceControl&)> loop) override;
  // Calls `tick` every `period` on a thread of its own (first call at once);
  // a throwing tick is logged and the next one still runs.
  Status every(const std::string& name, std::chrono::milliseconds period, std::function<void()> tick);

  // Asks one service to stop and waits for its loop to end; false when it
  // did not end within `deadline` (its thread is then left to finish alone).
  bool stop(const std::string& name, std::chrono::milliseconds deadline);
  bool running(const std::string& name) const;
  std::vector<std::string> names() const;  // in start order

  // Stops every service, newest first, within `deadline` overall; answers
  // the names of those that did not end in time. No service starts after it.
  std::vector<std::string> stop_all(std::chrono::milliseconds deadline);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace talvex::runtime
