#include "overlay/agent_input.h"

#include <atomic>
#include <thread>

#include "common/log.h"
#include "memory/ambient_capture.h"
#include "overlay/island_link.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "runtime/app_platform.h"
#include "shell/global_shortcut.h"

namespace talvex::overlay {
namespace {

constexpr std::string_view kAgentInputTarget = "talvex_lib::features::cursor_control::takeback";

class NoPointer final : public platform::PointerState {
 public:
  std::optional<platform::GlobalPoint> location() override { return std::nullopt; }
  std::optional<platform::GlobalPoint> event_location() override { return std::nullopt; }
  std::uint32_t pressed_buttons() override { return 0; }
  std::uint64_t modifier_flags() override { return 0; }
  bool screen_reader_enabled() override { return false; }
};

// The application whose clipboard pastes go through, once set up.
std::atomic<runtime::App*> g_paste_app{nullptr};

Status paste_clipboard(const std::string& text) {
  runtime::App* app = g_paste_app.load();
  if (!app) return fail("no clipboard is available");
  auto clipboard = runtime::app_clipboard(*app);
  if (!clipboard) return fail("no clipboard is available");
  auto written = clipboard->set_text(text);
  if (!written.ok()) return fail(written.error());
  return {};
}

const platform::Shortcut kStopShortcut{platform::modifier::kSuper | platform::modifier::kShift,
                                       platform::Key::Escape};

}  // namespace

const InputDevices& input_devices() {
  static const InputDevices devices = [] {
    InputDevices d;
    d.pointer = platform::make_x11_pointer_state();
    if (!d.pointer) d.pointer = std::make_shared<NoPointer>();
    d.server = platform::make_x11_window_server();
    if (!d.server) d.server = std::make_shared<platform::SimulatedWindowServer>();
    d.factory = platform::make_xtest_factory();
    return d;
  }();
  return devices;
}

InputSnapshot take_input_snapshot(const InputDevices& devices) {
  InputSnapshot snapshot;
  devices.server->drain();
  if (auto p = devices.pointer->event_location()) snapshot.pointer = Point{p->x, p->y};
  snapshot.counters = read_input_counters(*devices.server);
  return snapshot;
}

Takeback& takeback() {
  static Takeback record(Takeback::Ports{
      [] { return take_input_snapshot(input_devices()); },
      [] {
        platform::SystemClock clock;
        return clock.wall_millis();
      },
  });
  return record;
}

CursorControl& cursor_control() {
  static CursorControl control(CursorPorts{
      [] { return memory::eye_awake_flag(); },
      [] { return memory::agent_fill_depth(); },
      [] { return detail::island_is_active(); },
      [](double x, double y) { detail::island_look_at(x, y); },
      input_devices().factory,
      paste_clipboard,
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      &takeback(),
  });
  return control;
}

void use_clipboard_of(runtime::App& app) { g_paste_app.store(&app); }

void takeback_stop_shortcut(runtime::App& app, Takeback& record, const platform::AccessibilityTrust& trust,
                            bool active) {
  auto service = shell::global_shortcut(app);
  if (!service) return;
  if (!active) {
    if (service->is_registered(kStopShortcut)) (void)service->unregister_shortcut(kStopShortcut);
    return;
  }
  if (!trust.is_process_trusted() || service->is_registered(kStopShortcut)) return;
  auto registered = service->register_shortcut(kStopShortcut, [&record](runtime::App&, platform::ShortcutState state) {
    if (state == platform::ShortcutState::Pressed) record.pause("shortcut");
  });
  if (!registered.ok()) log::info(kAgentInputTarget, "take-back: stop shortcut not available: {}", registered.error());
}

void install_takeback_hooks(runtime::App& app, Takeback& record, std::shared_ptr<platform::WindowServer> server,
                            std::shared_ptr<platform::AccessibilityTrust> trust) {
  runtime::App* handle = &app;
  record.install_hooks(
      [handle](const TakebackEvent& event) { (void)handle->events().emit("cursor-control://takeback", to_json(event)); },
      [handle, &record, trust](bool active) { takeback_stop_shortcut(*handle, record, *trust, active); });
  record.set_watch_starter([handle, &record, server] {
    auto started = handle->services().every("takeback-watch", std::chrono::milliseconds(40), [&record, server] {
      // The counters are read as they are drained, also while nothing is watched.
      if (server) server->drain();
      record.watch_tick();
    });
    if (!started.ok()) log::debug(kAgentInputTarget, "take-back: watcher not started: {}", started.error());
  });
}

}  // namespace talvex::overlay
