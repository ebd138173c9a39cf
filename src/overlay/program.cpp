#include "overlay/program.h"

#include <cstdlib>
#include <mutex>

#include "common/log.h"
#include "overlay/agent_input.h"
#include "overlay/tracker.h"
#include "platform/screen_source.h"

namespace talvex::overlay {
namespace {
constexpr std::string_view kTarget = "talvex_lib::features::visual_overlay";
}  // namespace

OverlayOperations standin_operations(runtime::App& app, std::shared_ptr<OverlayRecordLock> state) {
  runtime::App* handle = &app;
  OverlayOperations ops;
  ops.ensure_overlay_windows = [handle, state](const std::vector<OverlayDisplay>& displays)
      -> Result<std::uint64_t, std::string> {
    std::uint64_t sequence = 0;
    bool start = false;
    {
      auto record = state->lock_ignoring_poison();
      record->displays = displays;
      sequence = ++record->sequence;
      record->idle_labels.clear();
      start = !record->tracker_running;
      record->tracker_running = true;
    }
    if (start) start_pointer_tracker(*handle, app_tracker_ports(*handle, state, input_devices().pointer));
    return sequence;
  };
  return ops;
}

OverlayProgram& overlay_program(runtime::App& app) {
  // One per application, kept among its states: tests build many.
  static std::mutex building;
  std::lock_guard lock(building);
  if (auto built = app.try_state<OverlayProgram>()) return *built;
  auto managed = app.try_state<VisualOverlayState>();
  if (!managed) {
    log::error(kTarget, "visual overlay: VisualOverlayState is not managed");
    std::abort();
  }
  auto program = std::make_shared<OverlayProgram>();
  OverlayProgram* self = program.get();
  program->state = managed->record;
  program->operations = standin_operations(app, program->state);
  runtime::App* handle = &app;
  program->screens = std::shared_ptr<platform::ScreenSource>(platform::make_x11_screen_source());
  auto screens = program->screens;
  HoldToTalkPorts ports;
  ports.pointer = input_devices().pointer;
  ports.list_displays = [screens] { return overlay_list_displays(*screens); };
  ports.ensure_windows = [self](const std::vector<OverlayDisplay>& displays) {
    return self->operations.ensure_overlay_windows(displays);
  };
  ports.overlay_windows = [handle] { return list_overlay_windows(*handle); };
  ports.emit_to = [handle](const std::string& label, const std::string& event, const nlohmann::ordered_json& p) {
    (void)handle->events().emit_to(label, event, p);
  };
  program->hold = std::make_unique<HoldToTalk>(
      std::move(ports),
      [handle](std::function<void(const HoldToTalk::Sleep&)> body) -> Status {
        return handle->services().start("hold-to-talk", [body](runtime::ServiceContext& ctx) {
          body([&ctx](std::chrono::milliseconds period) { return ctx.wait_for(period); });
        });
      },
      [] { return std::chrono::steady_clock::now(); });
  app.manage(program);
  return *program;
}

}  // namespace talvex::overlay
