#include "platform/host_info.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace talvex::platform {
namespace {

class SystemHostInfo : public HostInfo {
 public:
  Result<std::string> host_name() override {
#ifdef HOST_NAME_MAX
    std::array<char, HOST_NAME_MAX + 2> buffer{};
#else
    std::array<char, 258> buffer{};
#endif
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
      return fail(std::string("host name query failed: ") + std::strerror(errno));
    }
    // A name that filled the buffer may come without its zero byte.
    buffer.back() = '\0';
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
  }
};

}  // namespace

std::shared_ptr<HostInfo> system_host_info() { return std::make_shared<SystemHostInfo>(); }

Result<std::string> SimulatedHostInfo::host_name() {
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return fail(failure_);
  return name_.substr(0, name_.find('\0'));
}

void SimulatedHostInfo::set_name(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

void SimulatedHostInfo::set_failure(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

}  // namespace talvex::platform
