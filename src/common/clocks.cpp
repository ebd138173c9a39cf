#include "common/clocks.h"

#include <time.h>

namespace talvex {
namespace {

std::int64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::uint64_t elapsed_millis(std::int64_t start_ns, std::int64_t now_ns) {
  if (now_ns <= start_ns) return 1;
  return static_cast<std::uint64_t>(now_ns - start_ns) / 1'000'000 + 1;
}

std::uint64_t elapsed_since_start() {
  // A function-local static: concurrent first calls agree on one instant.
  static const std::int64_t start = monotonic_ns();
  return elapsed_millis(start, monotonic_ns());
}

}  // namespace talvex
