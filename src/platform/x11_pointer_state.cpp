// The X11 pointer and modifiers, read with XQueryPointer on a connection of
// its own; the screen reader from GNOME's accessibility setting.

#include <gio/gio.h>

#include <mutex>

#include "platform/pointer_state.h"
#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#undef Status

namespace talvex::platform {
namespace {

class X11PointerState final : public PointerState {
 public:
  explicit X11PointerState(std::unique_ptr<x11::Connection> c) : c_(std::move(c)) {}

  std::optional<GlobalPoint> location() override {
    auto state = query();
    if (!state) return std::nullopt;
    return GlobalPoint{state->x, state->primary_height - state->y};
  }

  std::optional<GlobalPoint> event_location() override {
    auto state = query();
    if (!state) return std::nullopt;
    return GlobalPoint{state->x, state->y};
  }

  std::uint32_t pressed_buttons() override {
    auto state = query();
    if (!state) return 0;
    std::uint32_t buttons = 0;
    if (state->mask & Button1Mask) buttons |= 1;
    if (state->mask & Button3Mask) buttons |= 2;
    if (state->mask & Button2Mask) buttons |= 4;
    return buttons;
  }

  std::uint64_t modifier_flags() override {
    auto state = query();
    if (!state) return 0;
    std::uint64_t flags = 0;
    if (state->mask & ShiftMask) flags |= modifier_flag::kShift;
    if (state->mask & ControlMask) flags |= modifier_flag::kControl;
    if (state->mask & Mod1Mask) flags |= modifier_flag::kOption;
    if (state->mask & Mod4Mask) flags |= modifier_flag::kCommand;
    return flags;
  }

  bool screen_reader_enabled() override {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.a11y.applications", TRUE);
    if (!schema) return false;
    bool on = false;
    if (g_settings_schema_has_key(schema, "screen-reader-enabled")) {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      on = g_settings_get_boolean(settings, "screen-reader-enabled");
      g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return on;
  }

 private:
  struct Reading {
    double x = 0;
    double y = 0;
    double primary_height = 0;
    unsigned mask = 0;
  };

  std::optional<Reading> query() {
    std::lock_guard lock(mutex_);
    Display* d = c_->display();
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, c_->root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return std::nullopt;
    if (c_->take_error()) return std::nullopt;
    const x11::MonitorFrame primary = c_->primary_monitor();
    return Reading{static_cast<double>(root_x - primary.x), static_cast<double>(root_y - primary.y),
                   static_cast<double>(primary.height), mask};
  }

  std::mutex mutex_;
  std::unique_ptr<x11::Connection> c_;
};

}  // namespace

std::shared_ptr<PointerState> make_x11_pointer_state(const std::string& display) {
  auto c = x11::Connection::open(display);
  if (!c.ok()) return nullptr;
  return std::make_shared<X11PointerState>(std::move(*c));
}

}  // namespace talvex::platform
