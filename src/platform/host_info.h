#pragma once
// The computer's host name, as the system reports it.

#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

namespace talvex::platform {

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  // The raw bytes of the host name, up to the first zero byte; not
  // necessarily UTF-8.
  virtual Result<std::string> host_name() = 0;
};

// The running system's host name.
std::shared_ptr<HostInfo> system_host_info();

// A host name that tests set, or a failure they arm.
class SimulatedHostInfo : public HostInfo {
 public:
  explicit SimulatedHostInfo(std::string name = "test-host") : name_(std::move(name)) {}
  Result<std::string> host_name() override;

  void set_name(std::string name);
  // A non-empty text makes every query fail with it.
  void set_failure(std::string message);

 private:
  std::mutex mutex_;
  std::string name_;
  std::string failure_;
};

}  // namespace talvex::platform
