#include "overlay/startup.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "overlay/agent_input.h"
#include "overlay/program.h"
#include "overlay/protocol.h"
#include "overlay/sanitize.h"
#include "overlay/socket.h"
#include "platform/pointer_state.h"
#include "platform/screen_source.h"

namespace talvex::overlay {
namespace {

constexpr std::string_view kStartupTarget = "talvex_lib::features::visual_overlay::socket";

}  // namespace

OverlayArms overlay_socket_arms(std::shared_ptr<platform::ScreenSource> screens,
                                std::shared_ptr<platform::PointerState> pointer, const OverlayOperations* operations) {
  OverlayArms a;
  a.list_displays = [screens] { return overlay_list_displays(*screens); };
  a.pointer_location = [pointer]() -> std::optional<Point> {
    auto p = pointer->location();
    if (!p) return std::nullopt;
    return Point{p->x, p->y};
  };
  a.takeback_state = [] { return takeback().state_name(); };
  a.takeback_resume = [] { takeback().resume(); };
  a.cursor_move = [](std::int32_t x, std::int32_t y) { return cursor_control().move_to(x, y); };
  a.click_once = [](MouseButton b) {
    return cursor_control().click_once(b == MouseButton::Right    ? platform::SimButton::Right
                                       : b == MouseButton::Middle ? platform::SimButton::Middle
                                                                  : platform::SimButton::Left);
  };
  a.type_text = [](const std::string& text) { return cursor_control().type_text(text); };
  a.press_key = [](const std::string& name) { return cursor_control().press_key(name); };
  a.scroll = [](std::int32_t amount, bool horizontal) { return cursor_control().scroll(amount, horizontal); };
  a.sanitize_mark = [](const nlohmann::json& raw, std::string_view id, const Rect& frame, std::uint64_t& counter) {
    static const MarkSanitizer sanitizer;
    return sanitizer.sanitize_mark(raw, id, frame, counter);
  };
  if (operations == nullptr) return a;
  // An operation not built answers as the arm left empty would.
  a.draw = [operations](const nlohmann::json& batch) -> Status {
    if (!operations->overlay_draw_task) return Err(std::string("this overlay request is not available"));
    return operations->overlay_draw_task(batch);
  };
  a.clear = [operations] {
    if (operations->clear_overlay) operations->clear_overlay();
  };
  a.replay_step = [operations](const request::Replay& q) -> Result<ReplayOutcome, std::string> {
    if (!operations->overlay_replay_step) return Err(std::string("this overlay request is not available"));
    return operations->overlay_replay_step(q);
  };
  a.list_drawings = [operations]() -> std::optional<std::vector<DrawingSummary>> {
    if (!operations->list_drawing_summaries) return std::nullopt;
    return operations->list_drawing_summaries();
  };
  return a;
}

void overlay_socket_serve(runtime::App& app, std::filesystem::path socket_path, runtime::ServiceContext& service) {
  // The thread only waits until the server fails or a stop: asleep until then.
  struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    void end() {
      {
        std::lock_guard lock(mutex);
        ended = true;
      }
      changed.notify_all();
    }
  };
  auto ending = std::make_shared<Ending>();
  OverlayProgram& program = overlay_program(app);
  auto arms = std::make_shared<const OverlayArms>(
      overlay_socket_arms(program.screens, input_devices().pointer, &program.operations));
  auto server = OverlaySocketServer::start(
      app.tasks().io(), socket_path,
      [arms](std::string_view line) { return overlay_socket_handle_request(*arms, line); },
      [ending](const std::string& why) {
        log::warn(kStartupTarget, "visual overlay: draw socket: {}", why);
        ending->end();
      });
  if (!server.ok()) {
    log::warn(kStartupTarget, "visual overlay: draw socket: {}", server.error());
    return;
  }
  auto handle = *server;
  service.on_stop([handle, ending] {
    handle->close();
    ending->end();
  });
  {
    std::unique_lock lock(ending->mutex);
    ending->changed.wait(lock, [&] { return ending->ended; });
  }
  handle->close();
}

void install_takeback_callbacks(runtime::App& app) {
  use_clipboard_of(app);
  install_takeback_hooks(app, takeback(), input_devices().server, platform::default_accessibility());
}

}  // namespace talvex::overlay
