// Desktop-wide pointer input from X11: XInput2 raw events on the root
// window, read by the pump on a connection of its own; pointer queries go
// through a second connection so the two never share Xlib state.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "common/fd.h"
#include "platform/input.h"
#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
// Xlib's macro would shadow our own type below.
#undef Status

namespace talvex::platform {
namespace {

// One wheel step counts as much as a small trackpad swipe.
constexpr double kWheelStep = 10;

class X11Input final : public Input {
 public:
  X11Input(std::unique_ptr<x11::Connection> events, std::unique_ptr<x11::Connection> queries, int opcode, int wake_fd,
           double scale)
      : events_(std::move(events)), queries_(std::move(queries)), opcode_(opcode), wake_fd_(wake_fd), scale_(scale) {}
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  Status add_global_monitor(std::uint64_t mask, GlobalMonitor handler) override {
    std::lock_guard lock(mutex_);
    globals_.push_back({mask, std::move(handler)});
    return {};
  }
  Status add_local_monitor(std::uint64_t, LocalMonitor) override { return {}; }

  Result<ScreenPoint> pointer_location() override {
    TALVEX_TRY_ASSIGN(auto state, query());
    // In points, as the screens' frames and the windows' are: a scaled
    // desktop's pixels compared with them put a click on the bar outside it.
    return ScreenPoint{state.x / scale_, (state.root_height - state.y) / scale_};
  }

  Result<std::uint32_t> pressed_buttons() override {
    TALVEX_TRY_ASSIGN(auto state, query());
    std::uint32_t buttons = 0;
    if (state.mask & Button1Mask) buttons |= 1;
    if (state.mask & Button3Mask) buttons |= 2;
    if (state.mask & Button2Mask) buttons |= 4;
    return buttons;
  }

  bool pumped() const override { return true; }
  void wake() override { (void)eventfd_write(wake_fd_.get(), 1); }

  bool pump(std::chrono::milliseconds timeout, const Post& post) override {
    Display* d = events_->display();
    if (!XPending(d)) {
      pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
      const int ready = ::poll(p, 2, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
      if (ready < 0) return true;
      if (p[1].revents & POLLIN) {
        eventfd_t drained = 0;
        (void)eventfd_read(wake_fd_.get(), &drained);
      }
      if (ready > 0 && (p[0].revents & (POLLERR | POLLHUP))) return false;
    }
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
      if (!XGetEventData(d, &event.xcookie)) continue;
      const std::optional<InputEvent> translated = translate(event.xcookie);
      XFreeEventData(d, &event.xcookie);
      if (translated) post([this, e = *translated] { deliver(e); });
    }
    return true;
  }

 private:
  struct PointerState {
    int x = 0;
    int y = 0;
    int root_height = 0;
    unsigned mask = 0;
  };

  Result<PointerState> query() {
    std::lock_guard lock(query_mutex_);
    Display* d = queries_->display();
    Window root = queries_->root();
    Window root_return = 0;
    Window child = 0;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask)) {
      return fail("the pointer is on another screen");
    }
    return PointerState{rx, ry, DisplayHeight(d, DefaultScreen(d)), mask};
  }

  static std::optional<InputEvent> translate(const XGenericEventCookie& cookie) {
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    switch (cookie.evtype) {
      case XI_RawMotion: return InputEvent{InputEventType::MouseMoved, 0, 0};
      case XI_RawButtonPress:
        if (raw->detail == 1) return InputEvent{InputEventType::LeftMouseDown, 0, 0};
        // Wheel down shows, as a positive delta does.
        if (raw->detail == 4) return InputEvent{InputEventType::ScrollWheel, -kWheelStep, 0};
        if (raw->detail == 5) return InputEvent{InputEventType::ScrollWheel, kWheelStep, 0};
        return std::nullopt;
      case XI_RawButtonRelease:
        if (raw->detail == 1) return InputEvent{InputEventType::LeftMouseUp, 0, 0};
        return std::nullopt;
      default: return std::nullopt;
    }
  }

  void deliver(const InputEvent& event) {
    std::vector<GlobalMonitor> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [mask, handler] : globals_) {
        if (mask & event_mask(event.type)) targets.push_back(handler);
      }
    }
    for (const auto& handler : targets) handler(event);
  }

  std::unique_ptr<x11::Connection> events_;
  std::unique_ptr<x11::Connection> queries_;
  int opcode_;
  Fd wake_fd_;
  double scale_;
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, GlobalMonitor>> globals_;
  std::mutex query_mutex_;
};

}  // namespace

std::unique_ptr<Input> make_x11_input(const std::string& display, double scale) {
  auto events = x11::Connection::open(display);
  if (!events.ok()) return nullptr;
  auto queries = x11::Connection::open(display);
  if (!queries.ok()) return nullptr;
  Display* d = (*events)->display();
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &first_event, &first_error)) return nullptr;
  int major = 2;
  int minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success) return nullptr;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawMotion);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
  XISelectEvents(d, (*events)->root(), &mask, 1);
  XFlush(d);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return nullptr;
  return std::make_unique<X11Input>(std::move(events).value(), std::move(queries).value(), opcode, wake_fd,
                                    scale > 0 ? scale : 1);
}

}  // namespace talvex::platform
