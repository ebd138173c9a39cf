#pragma once
// Process-wide elapsed clock: whole milliseconds on the monotonic clock
// (which stands still while the machine is suspended) since a start instant
// taken by the first call, plus 1, so 0 is free to mean "never".

#include <cstdint>

namespace talvex {

std::uint64_t elapsed_since_start();

// The elapsed-clock answer for two readings in nanoseconds: the rest below a
// millisecond dropped, a reading before the start counted as 0, plus 1.
std::uint64_t elapsed_millis(std::int64_t start_ns, std::int64_t now_ns);

}  // namespace talvex
