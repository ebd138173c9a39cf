#pragma once
// The eyes' voice levels and look-at. Audio threads drop the loudness of
// each block into one of two slots; the "island-eyes" thread smooths them
// about thirty times a second and hands them to the island, and parks while
// there is nothing to show. Look-at points the eyes at a screen position.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/geometry.h"
#include "common/result.h"

namespace talvex::runtime {
class ServiceContext;
}

namespace talvex::island_eyes {

// Bit patterns of positive finite 32-bit floats, 0 when empty: their order
// as unsigned integers is their numeric order.
extern std::atomic<std::uint32_t> speaking_level;
extern std::atomic<std::uint32_t> listening_level;
extern std::atomic<bool> level_thread_parked;

// Audio threads: no lock, no allocation. Keeps the loudest block's RMS in
// the slot until the level thread drains it; wakes a parked thread.
void feed_level(std::atomic<std::uint32_t>& slot, const float* samples, std::size_t count);

// Starts the level thread on the first call (once, also under concurrent
// calls), then unparks it.
void wake_level_thread();

// Screen points, y from the top of the main screen; only finite points,
// only while the island and its eyes are active.
void look_at(double x, double y);

// (x, y) of an object whose "x" and "y" are both JSON numbers.
std::optional<Point> parse_point(const nlohmann::json& value);
// The elements parse_point accepts, in order.
std::vector<Point> parse_points(const nlohmann::json& value);

// The smoothing and send rule of one 33 ms tick.
class LevelSmoother {
 public:
  // Drains both slots and moves the levels; answers the pair to send.
  std::optional<std::pair<float, float>> tick(std::atomic<std::uint32_t>& speaking,
                                              std::atomic<std::uint32_t>& listening);
  bool wants_park() const { return idle_ > 29; }
  void parked() { idle_ = 0; }
  float speaking() const { return s_; }
  float listening() const { return l_; }

  // 0 for -50 dBFS and below, 1 for -10 dBFS and above.
  static float target_of(float rms);

 private:
  float s_ = 0;
  float l_ = 0;
  float s0_ = 0;
  float l0_ = 0;
  int idle_ = 30;
};

// The level thread: started once through `start`, parked on a token.
class LevelThread {
 public:
  using Starter = std::function<Status(std::function<void(runtime::ServiceContext&)>)>;
  using Voice = void (*)(double speaking, double listening);
  struct Ports {
    Starter start;
    Voice voice = nullptr;  // the island's entry point when null
    std::atomic<std::uint32_t>* speaking = &speaking_level;
    std::atomic<std::uint32_t>* listening = &listening_level;
    std::atomic<bool>* parked = &level_thread_parked;
  };
  explicit LevelThread(Ports ports);

  void wake();
  bool has_thread() const { return has_thread_.load(); }
  void unpark();
  // The thread's body.
  void run(runtime::ServiceContext& ctx);

 private:
  void park(runtime::ServiceContext& ctx);

  Ports ports_;
  std::once_flag once_;
  std::atomic<bool> has_thread_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

// What the process-wide level thread starts on (the application's services,
// as "island-eyes"); set before the island starts.
void configure_level_thread(LevelThread::Starter start);

}  // namespace talvex::island_eyes
