#include "overlay/tracker.h"

#include <chrono>
#include <cmath>

#include "overlay/displays.h"
#include "platform/pointer_state.h"
#include "runtime/app.h"

namespace talvex::overlay {

bool PointerTracker::tick() {
  ++ticks_;
  const std::vector<std::string> windows = ports_.overlay_windows();
  std::map<std::string, Rect> frames;
  std::map<std::string, std::vector<Rect>> regions;
  std::vector<OverlayDisplay> displays;
  {
    auto record = ports_.state->lock_ignoring_poison();
    bool all_idle = true;
    for (const auto& label : windows) all_idle = all_idle && record->idle_labels.contains(label);
    if (all_idle) {
      record->tracker_running = false;
      return false;
    }
    frames = record->window_frames;
    regions = record->interactive_regions;
    displays = record->displays;
  }
  const auto sampled = pointer_in_display_space(displays, *ports_.pointer);
  if (!sampled) return true;
  const double x = sampled->x;
  const double y = sampled->y;
  const bool down = (ports_.pointer->pressed_buttons() & 1u) != 0;
  const bool clicked = down && !previous_down_;
  previous_down_ = down;

  for (const auto& label : windows) {
    bool takes_mouse = false;
    if (auto f = frames.find(label); f != frames.end()) {
      const Point local{x - f->second.x, y - f->second.y};
      if (auto r = regions.find(label); r != regions.end()) {
        for (const Rect& rect : r->second) takes_mouse = takes_mouse || rect.contains(local);
      }
    }
    const bool ignore = !takes_mouse;
    auto applied = applied_.find(label);
    if (applied == applied_.end() || applied->second != ignore) {
      ports_.set_click_through(label, ignore);
      applied_[label] = ignore;
    }
  }

  bool send = true;
  if (!clicked) {
    if (last_sent_ && std::abs(x - last_sent_->x) < 0.5 && std::abs(y - last_sent_->y) < 0.5 &&
        down == last_sent_->down) {
      send = false;
    } else if (ticks_ % 2 == 1) {
      send = false;
    }
  }
  if (!send) return true;
  nlohmann::ordered_json sample;
  sample["x"] = x;
  sample["y"] = y;
  sample["down"] = down;
  sample["clicked"] = clicked;
  for (const auto& label : windows) ports_.emit_to(label, sample);
  if (clicked) ports_.emit_to("main", sample);
  last_sent_ = Sent{x, y, down};
  return true;
}

namespace {

void arm(runtime::App& app, std::shared_ptr<PointerTracker> tracker) {
  (void)app.tasks().after(std::chrono::milliseconds(16), [&app, tracker] {
    if (tracker->tick()) arm(app, tracker);
  });
}

}  // namespace

void start_pointer_tracker(runtime::App& app, TrackerPorts ports) {
  arm(app, std::make_shared<PointerTracker>(std::move(ports)));
}

TrackerPorts app_tracker_ports(runtime::App& app, std::shared_ptr<OverlayRecordLock> state,
                               std::shared_ptr<platform::PointerState> pointer) {
  runtime::App* handle = &app;
  TrackerPorts ports;
  ports.overlay_windows = [handle] { return list_overlay_windows(*handle); };
  ports.set_click_through = [handle](const std::string& label, bool ignore) {
    set_overlay_click_through(*handle, label, ignore);
  };
  ports.emit_to = [handle](const std::string& label, const nlohmann::ordered_json& sample) {
    (void)handle->events().emit_to(label, kPointerEvent, sample);
  };
  ports.pointer = std::move(pointer);
  ports.state = std::move(state);
  return ports;
}

}  // namespace talvex::overlay
