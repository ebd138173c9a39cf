#pragma once
// The pointer tracker: while any overlay page has something to show, it
// samples the pointer every 16 ms, lets each overlay window take the mouse
// only inside the regions its page claimed, and sends the pointer to the
// pages. It ends by itself once every overlay window is idle.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlay/visual_overlay_state.h"

namespace talvex::runtime {
class App;
}
namespace talvex::platform {
class PointerState;
}

namespace talvex::overlay {

inline constexpr const char* kPointerEvent = "visual-overlay://pointer";

struct TrackerPorts {
  std::function<std::vector<std::string>()> overlay_windows;
  std::function<void(const std::string& label, bool ignore)> set_click_through;
  std::function<void(const std::string& label, const nlohmann::ordered_json& sample)> emit_to;
  std::shared_ptr<platform::PointerState> pointer;
  std::shared_ptr<OverlayRecordLock> state;
};

class PointerTracker {
 public:
  explicit PointerTracker(TrackerPorts ports) : ports_(std::move(ports)) {}
  // One tick; false once every overlay window is idle (the running flag is
  // then clear and the tracker is done).
  bool tick();

 private:
  struct Sent {
    double x = 0;
    double y = 0;
    bool down = false;
  };
  TrackerPorts ports_;
  std::uint32_t ticks_ = 0;
  bool previous_down_ = false;
  std::optional<Sent> last_sent_;
  std::map<std::string, bool> applied_;
};

// Ticks a fresh tracker on the application's workers every 16 ms until it
// ends. The caller has set the running flag.
void start_pointer_tracker(runtime::App& app, TrackerPorts ports);

// The ports over the application's windows and events.
TrackerPorts app_tracker_ports(runtime::App& app, std::shared_ptr<OverlayRecordLock> state,
                               std::shared_ptr<platform::PointerState> pointer);

}  // namespace talvex::overlay
