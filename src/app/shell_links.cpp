#include "app/shell_links.h"

#include "activity/active_app_context_state.h"
#include "activity/app_memory.h"
#include "agent/hexarn_local_state.h"
#include "agent/stdio_protocol.h"
#include "agent/supervision.h"
#include "island/bridge.h"
#include "island/island.h"
#include "island/talvex_island.h"
#include "memory/ambient_capture.h"
#include "memory_engine/voice_memory_state.h"
#include "runtime/window_control.h"
#include "shell/app_windows.h"
#include "shell/bar_show.h"
#include "shell/bar_window.h"
#include "shell/tray_state.h"

namespace talvex::app {
namespace {

class ProgramIsland final : public shell::IslandLink {
 public:
  bool active() const override { return macos_island::island_active.load(); }
  void toggle() override { talvex_island_toggle(true); }
  void set_expanded(bool expanded) override { talvex_island_set_expanded(expanded, false); }
  void start(runtime::App& app) override { macos_island::start_island(app); }
  bool supported() const override { return island::bridge_links().supported(); }
  void set_surface(runtime::App& app, bool use_island) override { macos_island::set_surface(app, use_island); }
  void set_eyes(runtime::App& app, bool on) override { macos_island::set_eyes(app, on); }
  bool eyes_choice(runtime::App& app) const override { return island::read_island_eyes_choice(app); }
  double shown_height() const override {
    return active() ? macos_island::island_height.load() : 0;
  }
};

}  // namespace

void bind_island_bridge() {
  island::BridgeLinks links;
  links.show_main_bar = [](runtime::App& app) { return shell::show_main_bar(app); };
  links.hide_bar_window = [](runtime::App& app) -> Status {
    const auto bar = shell::window::bar_window(app);
    if (!bar) return {};
    return runtime::window_control(app).hide(*bar);
  };
  links.open_dashboard_at = [](runtime::App& app, const std::string& route) {
    return shell::open_dashboard_at(app, route);
  };
  links.bar_window = [](runtime::App& app) { return shell::window::bar_window(app); };
  links.check_use_island = [](runtime::App& app, bool on) {
    return shell::set_tray_check(app, &shell::TrayState::Flags::use_island, on);
  };
  links.check_island_eyes = [](runtime::App& app, bool on) {
    return shell::set_tray_check(app, &shell::TrayState::Flags::island_eyes, on);
  };
  island::install_bridge_links(std::move(links));
}

shell::ShellLinks program_shell_links() {
  shell::ShellLinks links;
  links.island = std::make_shared<ProgramIsland>();
  links.set_eye_awake = [](bool on) { memory::set_eye_awake(on); };
  return links;
}

shell::ActiveAppReporterLinks program_active_app_links(std::shared_ptr<platform::DesktopWindows> desktop) {
  shell::ActiveAppReporterLinks links;
  links.desktop = std::move(desktop);
  links.write_context = [](runtime::App& app, const shell::ActiveAppReport& report) {
    auto state = app.try_state<activity::ActiveAppContextState>();
    if (!state) return;
    if (auto context = state->context.write()) {
      (*context)->active_app = activity::ActiveAppInfo{report.name, report.bundle_id, report.url};
    }
  };
  links.record_switch = [](runtime::App& app, const shell::ActiveAppReport& report) {
    auto store = app.try_state<memory::VoiceMemoryState>();
    if (!store) return;
    std::optional<std::string> character_id;
    if (auto state = app.try_state<activity::ActiveAppContextState>()) {
      if (auto context = state->context.read()) character_id = (*context)->active_character_id;
    }
    app.tasks().post_blocking([&app, info = activity::ActiveAppInfo{report.name, report.bundle_id, report.url},
                               character_id = std::move(character_id), store = std::move(store)] {
      activity::record_app_switch(app, info, character_id, store);
    });
  };
  return links;
}

shell::AgentWatch program_agent_watch(runtime::App& app) {
  using Watch = shell::AgentWatch;
  Watch watch;
  watch.read = [&app]() -> std::optional<Watch::Snapshot> {
    auto state = app.try_state<agent::HexarnLocalState>();
    if (!state) return std::nullopt;
    Watch::Snapshot snapshot;
    switch (state->status->get()) {
      case agent::AgentRunState::Stopped: snapshot.status = Watch::Status::Stopped; break;
      case agent::AgentRunState::Downloading: snapshot.status = Watch::Status::Downloading; break;
      case agent::AgentRunState::Starting: snapshot.status = Watch::Status::Starting; break;
      case agent::AgentRunState::Running: snapshot.status = Watch::Status::Running; break;
      case agent::AgentRunState::Error: snapshot.status = Watch::Status::Error; break;
    }
    snapshot.process = state->process->with([](std::shared_ptr<agent::AgentProcess>& process) {
      if (!process || !process->child) return Watch::Process::None;
      auto exited = process->child->try_wait();
      if (!exited.ok()) return Watch::Process::Unreadable;
      return exited->has_value() ? Watch::Process::Exited : Watch::Process::Alive;
    });
    // A chat turn streams from its start to its end; each of its events (and
    // each job event of the agent) stamps the activity time.
    snapshot.streaming = state->active_turn_count->load() != 0;
    const std::uint64_t last = state->last_activity_ms->load();
    snapshot.last_stream_event_ms = last > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(last);
    return snapshot;
  };
  watch.restart = [&app] {
    if (auto state = app.try_state<agent::HexarnLocalState>()) agent::restart_local_agent(*state);
  };
  return watch;
}

}  // namespace talvex::app
