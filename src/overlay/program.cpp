#include "overlay/program.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/log.h"
#include "overlay/agent_input.h"
#include "overlay/capture.h"
#include "overlay/draw.h"
#include "overlay/island_link.h"
#include "overlay/replay.h"
#include "overlay/tracker.h"
#include "overlay/windows.h"
#include "platform/accessibility.h"
#include "platform/atspi_elements.h"
#include "platform/ax_elements.h"
#include "platform/clock.h"
#include "shell/privacy_mode.h"
#include "platform/screen_source.h"

namespace talvex::overlay {
namespace {
constexpr std::string_view kProgramTarget = "talvex_lib::features::visual_overlay";
}  // namespace

CaptureParts capture_parts(const OverlayProgram& program) {
  CaptureParts parts;
  auto screens = program.screens;
  parts.counters = [] {
    auto server = input_devices().server;
    return server ? read_input_counters(*server) : InputCounters{};
  };
  parts.agent_inputs = [] { return agent_input_count().load(); };
  parts.windows = [] {
    auto server = input_devices().server;
    return server ? list_windows(*server) : WindowList{};
  };
  parts.displays = [screens] { return overlay_list_displays(*screens); };
  parts.pointer = []() -> std::optional<Point> {
    auto p = input_devices().pointer->location();
    if (!p) return std::nullopt;
    return Point{p->x, p->y};
  };
  parts.picture = [screens](std::uint32_t id) { return screens->capture_monitor(id); };
  return parts;
}

DrawParts draw_parts(const OverlayProgram& program) {
  DrawParts draw;
  draw.windows = program.windows;
  draw.state = program.state;
  draw.list_displays = [screens = program.screens] { return overlay_list_displays(*screens); };
  draw.store = program.store;
  draw.privacy = [] { return shell::privacy_mode_flag.load(); };
  draw.eyes_active = [] { return detail::eyes_are_active(); };
  draw.look_at = [](double x, double y) { detail::island_look_at(x, y); };
  draw.elements = program.elements ? program.elements : platform::no_ax_elements();
  draw.scene = program.scene;
  if (!draw.scene) {
    draw.scene = std::make_shared<LiveSceneSource>(std::make_shared<const CaptureParts>(capture_parts(program)),
                                                   draw.privacy, draw.elements,
                                                   std::make_shared<platform::SystemClock>());
  }
  draw.list_windows = [scene = draw.scene] { return scene->windows(); };
  draw.own_pid = static_cast<std::int32_t>(::getpid());
  return draw;
}

OverlayOperations window_operations(const OverlayProgram& program) {
  OverlayOperations ops;
  auto windows = program.windows;
  ops.ensure_overlay_windows = [windows](const std::vector<OverlayDisplay>& displays) {
    return windows->ensure(displays);
  };
  const DrawParts draw = draw_parts(program);
  ops.overlay_draw_task = [draw](const nlohmann::json& batch) -> Status {
    auto done = overlay_draw_task(draw, batch);
    if (!done.ok()) return Err(done.error());
    return {};
  };
  ops.clear_overlay = [windows] { windows->clear(); };
  ops.overlay_replay_step = [draw](const ReplayRequest& request) -> Result<ReplayOutcome, std::string> {
    TALVEX_TRY_ASSIGN(auto done, overlay_replay_step(draw, request));
    return ReplayOutcome{replay_result_to_json(done), done.shown_steps.size()};
  };
  ops.replay_result_to_json = [](const ReplayOutcome& outcome) { return outcome.object; };
  if (auto store = program.store) {
    ops.list_drawing_summaries = [store]() -> std::optional<std::vector<DrawingSummary>> {
      if (!store->folder()) return std::nullopt;
      return store->summaries();
    };
  }
  return ops;
}

void overlay_show_status(runtime::App& app, std::optional<std::string> text) {
  overlay_program(app).windows->show_status(std::move(text));
}

std::function<void(std::optional<std::string>)> overlay_status_sink(runtime::App& app) {
  std::weak_ptr<OverlayWindows> windows = overlay_program(app).windows;
  return [windows](std::optional<std::string> text) {
    if (auto w = windows.lock()) w->show_status(std::move(text));
  };
}

OverlayProgram& overlay_program(runtime::App& app) {
  // One per application, kept among its states: tests build many.
  static std::mutex building;
  std::lock_guard lock(building);
  if (auto built = app.try_state<OverlayProgram>()) return *built;
  auto managed = app.try_state<VisualOverlayState>();
  if (!managed) {
    log::error(kProgramTarget, "visual overlay: VisualOverlayState is not managed");
    std::abort();
  }
  auto program = std::make_shared<OverlayProgram>();
  OverlayProgram* self = program.get();
  program->state = managed->record;
  runtime::App* handle = &app;
  program->screens = std::shared_ptr<platform::ScreenSource>(platform::make_x11_screen_source());
  // The bus is reached on the first re-check that needs elements.
  program->elements = platform::default_ax_elements(input_devices().server);
  auto screens = program->screens;
  program->windows = std::make_shared<OverlayWindows>(OverlayWindowParts{
      handle, program->state, platform::default_accessibility(),
      [handle, state = program->state] {
        start_pointer_tracker(*handle, app_tracker_ports(*handle, state, input_devices().pointer));
      },
      [screens] { return overlay_list_displays(*screens); }});
  std::optional<std::filesystem::path> drawings;
  if (auto data = app.paths().app_data_dir(); data.ok()) drawings = *data / "overlay-drawings";
  program->store = std::make_shared<DrawingStore>(drawings, [] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
  });
  program->operations = window_operations(*program);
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
