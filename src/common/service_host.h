#pragma once
// Long-lived loops as the layers below the runtime see them: a loop is
// handed to a host, which runs it on a named thread of its own and asks it
// to stop at exit. The runtime's `Services` is the program's host; a layer
// that owns a device loop takes a `ServiceHost&` instead of knowing it.

#include <chrono>
#include <functional>
#include <string>

#include "common/result.h"

namespace talvex {

// A running loop's side of its stop.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual bool stopping() const = 0;
  // Waits up to `timeout`; false as soon as a stop is asked for (at once
  // when it already was).
  virtual bool wait_for(std::chrono::milliseconds timeout) = 0;
  // Runs `hook` once when a stop is asked for, on the thread that asks; at
  // once on this thread when it already was.
  virtual void on_stop(std::function<void()> hook) = 0;
};

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  // Runs `loop` on a thread of its own named `name`; returning ends the
  // service. Fails when `name` runs already or the host is stopping.
  virtual Status start_service(const std::string& name, std::function<void(ServiceControl&)> loop) = 0;
};

}  // namespace talvex
