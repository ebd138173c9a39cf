// The session's input counters on X11: XInput2 raw key and button presses
// of the master devices, selected on the root and counted as they are read.
// Reads take in what the server queued, so no thread of its own is needed.

#include <map>
#include <mutex>

#include "platform/window_list.h"
#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#undef Status

namespace talvex::platform {
namespace {

class X11WindowServer final : public WindowServer {
 public:
  X11WindowServer(std::unique_ptr<x11::Connection> c, int opcode) : c_(std::move(c)), opcode_(opcode) {}

  std::optional<std::vector<WindowDescription>> on_screen_windows() override {
    namespace keys = window_keys;
    std::lock_guard lock(mutex_);
    const x11::Connection& c = *c_;
    const auto origin = c.primary_monitor();
    std::vector<WindowDescription> out;
    for (const auto& t : c.stacked_top_levels().windows) {
      if (!t.viewable) continue;
      const auto state = c.atoms(t.id, "_NET_WM_STATE");
      if (c.has_atom(state, "_NET_WM_STATE_HIDDEN")) continue;
      const auto type = c.atoms(t.id, "_NET_WM_WINDOW_TYPE");
      if (c.has_atom(type, "_NET_WM_WINDOW_TYPE_DESKTOP")) continue;
      int layer = 0;
      if (t.override_redirect) {
        layer = 1000;
      } else if (c.has_atom(type, "_NET_WM_WINDOW_TYPE_DOCK")) {
        layer = 20;
      } else if (c.has_atom(state, "_NET_WM_STATE_ABOVE")) {
        layer = 3;
      }
      std::string owner;
      if (const auto names = c.window_class(t.id)) owner = names->second.empty() ? names->first : names->second;
      // Compositing window managers keep the opacity on the frame too.
      auto alpha = c.window_opacity(t.id);
      if (!alpha && t.frame != t.id) alpha = c.window_opacity(t.frame);
      WindowDescription bounds = WindowDescription::object();
      bounds[std::string(keys::rect_x)] = t.bounds.x - origin.x;
      bounds[std::string(keys::rect_y)] = t.bounds.y - origin.y;
      bounds[std::string(keys::rect_width)] = t.bounds.width;
      bounds[std::string(keys::rect_height)] = t.bounds.height;
      WindowDescription d = WindowDescription::object();
      d[std::string(keys::number)] = static_cast<std::uint32_t>(t.id);
      d[std::string(keys::owner_pid)] = c.window_pid(t.id).value_or(0);
      d[std::string(keys::owner_name)] = owner;
      d[std::string(keys::name)] = c.window_name(t.id).value_or("");
      d[std::string(keys::layer)] = layer;
      d[std::string(keys::alpha)] = alpha.value_or(1.0);
      d[std::string(keys::bounds)] = std::move(bounds);
      if (!c.exists(t.id)) continue;  // went away while being read
      out.push_back(std::move(d));
    }
    return out;
  }

  std::uint32_t input_event_count(InputEventType type) override {
    std::lock_guard lock(mutex_);
    drain_locked();
    return counts_[type];
  }

  void drain() override {
    std::lock_guard lock(mutex_);
    // The round trip brings in every event made before it.
    XSync(c_->display(), False);
    drain_locked();
  }

 private:
  void drain_locked() {
    Display* d = c_->display();
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
      if (!XGetEventData(d, &event.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      if (event.xcookie.evtype == XI_RawKeyPress) {
        ++counts_[InputEventType::KeyDown];
      } else if (event.xcookie.evtype == XI_RawButtonPress) {
        ++counts_[button_type(raw->detail)];
      }
      XFreeEventData(d, &event.xcookie);
    }
  }

  static InputEventType button_type(int detail) {
    if (detail == 1) return InputEventType::LeftMouseDown;
    if (detail == 3) return InputEventType::RightMouseDown;
    if (detail >= 4 && detail <= 7) return InputEventType::ScrollWheel;
    return InputEventType::OtherMouseDown;
  }

  std::mutex mutex_;
  std::unique_ptr<x11::Connection> c_;
  int opcode_;
  std::map<InputEventType, std::uint32_t> counts_;
};

}  // namespace

std::shared_ptr<WindowServer> make_x11_window_server(const std::string& display) {
  auto c = x11::Connection::open(display);
  if (!c.ok()) return nullptr;
  Display* d = (*c)->display();
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &first_event, &first_error)) return nullptr;
  int major = 2, minor = 2;
  if (XIQueryVersion(d, &major, &minor) != Success) return nullptr;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
  XISelectEvents(d, (*c)->root(), &mask, 1);
  XSync(d, False);
  return std::make_shared<X11WindowServer>(std::move(*c), opcode);
}

}  // namespace talvex::platform
