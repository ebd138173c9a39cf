#pragma once
// Waits for a state another thread or process reaches where nothing tells of
// it: looks again until `done` holds or `limit` passes, pausing between looks
// (from a few microseconds up to 10 ms, so a quick change is seen at once and
// a slow one costs the processor nothing). Each helper built on it names its
// one limit.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace talvex::testing {

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::microseconds pause{20};
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace talvex::testing
