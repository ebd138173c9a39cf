#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace talvex::platform {
namespace {

class SystemRandom : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("random source failed: ") + std::strerror(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<RandomSource> system_random() { return std::make_shared<SystemRandom>(); }

Status SimulatedRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (!failure_.empty()) return fail(failure_);
  for (auto& b : out) {
    if (!queued_.empty()) {
      b = queued_.front();
      queued_.pop_front();
    } else {
      b = next_++;
    }
  }
  return {};
}

void SimulatedRandom::queue(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

void SimulatedRandom::set_failure(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::size_t SimulatedRandom::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace talvex::platform
