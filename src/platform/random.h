#pragma once
// The system's source of random bytes, for identifiers and keys.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/result.h"

namespace talvex::platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` entirely or fails.
  virtual Status fill(std::span<std::uint8_t> out) = 0;
};

// The kernel's random source.
std::shared_ptr<RandomSource> system_random();

// Bytes that tests queue (then a counting pattern when the queue is empty),
// or a failure they arm.
class SimulatedRandom : public RandomSource {
 public:
  Status fill(std::span<std::uint8_t> out) override;

  void queue(std::span<const std::uint8_t> bytes);
  void set_failure(std::string message);
  std::size_t calls() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::uint8_t> queued_;
  std::uint8_t next_ = 0;
  std::string failure_;
  std::size_t calls_ = 0;
};

}  // namespace talvex::platform
