#pragma once
// Hold-to-talk: while enabled, a "hold-to-talk" thread polls the modifier
// keys every 33 ms. Control+Option held for 250 ms starts a hold: the bar is
// told, the overlay shows on every display and the pointer's path is sent as
// a growing trail; releasing the chord ends it and hands the bar the trail.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "overlay/displays.h"

namespace talvex::platform {
class PointerState;
}

namespace talvex::overlay {

inline constexpr const char* kHoldEvent = "bar:hold-to-talk";
inline constexpr const char* kTrailEvent = "visual-overlay://trail";
inline constexpr std::size_t kMaxTrailPoints = 1500;

struct HoldToTalkPorts {
  std::shared_ptr<platform::PointerState> pointer;  // modifiers, location, screen reader
  std::function<Result<std::vector<OverlayDisplay>, std::string>()> list_displays;
  std::function<Result<std::uint64_t, std::string>(const std::vector<OverlayDisplay>&)> ensure_windows;
  std::function<std::vector<std::string>()> overlay_windows;
  std::function<void(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload)>
      emit_to;
};

// The poller's own state; one call per tick, after its sleep.
class HoldToTalkPoller {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  explicit HoldToTalkPoller(HoldToTalkPorts ports) : ports_(std::move(ports)) {}
  // False when the feature is off: the poller leaves (after ending a hold).
  bool poll_tick(Instant now, bool enabled);

 private:
  void end_hold();
  void emit_trail(bool done);

  HoldToTalkPorts ports_;
  std::uint64_t ticks_ = 0;
  bool screen_reader_ = false;
  bool holding_ = false;
  std::optional<Instant> press_start_;
  std::vector<OverlayDisplay> displays_;
  std::vector<Point> trail_;
  std::size_t sent_ = 0;
};

class HoldToTalk {
 public:
  // Waits one poll period; false when the thread is asked to stop.
  using Sleep = std::function<bool(std::chrono::milliseconds)>;
  // Starts `body` on a thread named "hold-to-talk".
  using Starter = std::function<Status(std::function<void(const Sleep&)> body)>;

  HoldToTalk(HoldToTalkPorts ports, Starter start, std::function<HoldToTalkPoller::Instant()> now);

  void set_enabled(bool enabled);
  bool enabled() const { return enabled_.load(); }
  bool poller_started() const { return poller_started_.load(); }

  // The poller thread's body.
  void run(const Sleep& sleep);

 private:
  HoldToTalkPorts ports_;
  Starter start_;
  std::function<HoldToTalkPoller::Instant()> now_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> poller_started_{false};
};

}  // namespace talvex::overlay
