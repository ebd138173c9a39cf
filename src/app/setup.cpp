#include "app/setup.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "activity/database.h"
#include "activity/jobs.h"
#include "activity/ocr_model_dir.h"
#include "activity/screenshot_timer_state.h"
#include "activity/tracker_state.h"
#include "agent/startup.h"
#include "app/bar_shortcuts.h"
#include "app/deep_link.h"
#include "app/shell_links.h"
#include "app/updates.h"
#include "common/file_io.h"
#include "common/log.h"
#include "common/unicode.h"
#include "extensions/inngest_state.h"
#include "extensions/sidecar.h"
#include "island/island.h"
#include "memory/activity_bridge.h"
#include "memory/ambient_capture.h"
#include "memory/voice_memory_store.h"
#include "memory_engine/config.h"
#include "overlay/program.h"
#include "overlay/startup.h"
#include "platform/indicator_tray.h"
#include "platform/sleep_signal.h"
#include "runtime/app_platform.h"
#include "shell/app_windows.h"
#include "shell/privacy_mode.h"
#include "shell/shell_platform.h"
#include "shell/sleep_recovery.h"
#include "shell/startup.h"
#include "shell/tray.h"
#include "speech/speech.h"
#include "voice/dictation.h"
#include "voice/keepawake.h"
#include "voice/startup.h"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSetupTarget = "talvex_lib";
constexpr const char* kOverlayTarget = "talvex_lib::features::visual_overlay::socket";
constexpr const char* kOcrTarget = "talvex_lib::features::platform_feature::ocr";
constexpr const char* kVoiceMemoryTarget = "talvex_lib::features::voice_memory";
constexpr const char* kVoiceMemoryLoadTarget = "talvex_lib::features::voice_memory::load";
constexpr const char* kSidecarTarget = "talvex_lib::features::inngest_feature::sidecar";
constexpr const char* kKeepAwakeTarget = "talvex_lib::features::voice_keepawake";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// A path exists when its metadata can be read; kind and rights do not count.
bool path_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// The status-area indicator where the web-view backend opened a display
// (its icon is written to the cache folder); else the menu is kept by the
// simulated tray. Launch at login is the XDG autostart entry.
void install_program_tray(runtime::App& app) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  shell::TrayLinks links;
  if (auto cache = app.paths().app_cache_dir(); cache.ok()) {
    links.tray = platform::make_indicator_tray(runtime::app_main_queue(app), *cache / "tray");
  }
  links.launch_at_login = std::make_shared<platform::XdgLaunchAtLogin>(
      kBundleIdentifier, shell::tray_app_name(app), ec ? std::string("talvex") : program.string());
  shell::install_tray_links(app, std::move(links));
  shell::install_update_links(app, program_update_links(app));
}

void setup_shell(runtime::App& app) {
  shell::install_shell_links(app, program_shell_links());
  shell::set_activation_accessory(app);
  // The island runs on the application's loop and the shell's screens; the
  // shell's start-up may start it.
  const shell::ShellPlatform& desktop = shell::shell_platform(app);
  island::configure_for_program(app, {desktop.screens, desktop.notifications, desktop.input});
  bind_island_bridge();
  speech::configure_capture(&app.services(), nullptr);
  install_program_tray(app);
  shell::install_active_app_reporter_links(
      app, program_active_app_links(platform::default_desktop_windows(shell::kOwnBundleIdentifier)));
  if (auto s = shell::setup_main_window(app); !s.ok()) log::error(kSetupTarget, "Failed to setup main window: {}", s.error());
  register_bar_shortcuts(app);
}

// Life-long loops get threads of their own, never a worker of the runtime.
void start_service(runtime::App& app, const std::string& name, std::function<void(runtime::ServiceContext&)> loop) {
  if (auto s = app.services().start(name, std::move(loop)); !s.ok()) log::error(kSetupTarget, "{}", s.error());
}

void start_overlay_socket(runtime::App& app) {
  auto data = app.paths().app_data_dir();
  if (!data.ok()) {
    log::warn(kOverlayTarget, "visual overlay: no app data folder for the draw socket");
    return;
  }
  start_service(app, "overlay-socket", [&app, socket = *data / "overlay.sock"](runtime::ServiceContext& service) {
    overlay::overlay_socket_serve(app, socket, service);
  });
}

// What older runs (or a looser umask) left readable by others is taken back
// before anything else is opened, and what their killed writes left half
// done is removed.
void narrow_private_roots(runtime::App& app) {
  const runtime::Paths& paths = app.paths();
  for (const auto& root : {paths.app_data_dir(), paths.app_cache_dir(), paths.app_config_dir()}) {
    if (!root.ok()) continue;
    narrow_to_owner(*root);
    if (const auto removed = remove_stale_temporaries(*root); removed > 0) {
      log::info(kSetupTarget, "removed {} temporary files that interrupted writes left in {}", removed, root->string());
    }
  }
}

void setup_ocr_model_dir(runtime::App& app) {
  auto cache = app.paths().app_cache_dir();
  if (!cache.ok()) {
    log::warn(kOcrTarget, "ocr: unable to resolve app_cache_dir: {}", cache.error());
    return;
  }
  const fs::path dir = *cache / "ocr-models";
  std::error_code ec;
  create_private_directories(dir, ec);
  if (ec) {
    log::warn(kOcrTarget, "ocr: failed to create cache dir {}: {}", dir.string(), ec.message());
    return;
  }
  log::info(kOcrTarget, "ocr: cache dir set to {}", dir.string());
  activity::ocr_model_dir().with([&](std::optional<fs::path>& slot) { slot = dir; });
}

// The tracker's state, or none when there is no activity folder.
std::shared_ptr<activity::ActivityTrackerState> setup_activity(runtime::App& app, activity::ActivityDb& db) {
  auto data = app.paths().app_data_dir();
  if (!data.ok()) {
    log::error(kSetupTarget, "activity-tracker init failed: {}", "app_data_dir: " + data.error());
    return nullptr;
  }
  const fs::path activity_dir = *data / "activity";
  std::error_code ec;
  create_private_directories(activity_dir, ec);
  if (ec) {
    log::error(kSetupTarget, "activity-tracker init failed: {}", "create activity dir: " + ec.message());
    return nullptr;
  }
  if (!db.is_open()) {
    activity::open_activity_database(db, *data);
    // What aged out while the program was away grows with the time away, so
    // it is dropped on the pool; a user that takes the connection before
    // that job drops it first.
    if (db.is_open()) activity::spawn_prune_frames(app.tasks(), db);
  }

  app.manage(std::make_shared<activity::ActivityTrackerState>(activity_dir));
  return app.try_state<activity::ActivityTrackerState>();
}

std::shared_ptr<memory::VoiceMemoryState> open_voice_memory(runtime::App& app, const fs::path& base) {
  const fs::path folder = base / "voice_memory";
  if (log::enabled(log::Level::Info, kVoiceMemoryTarget)) {
    log::write(log::Level::Info, kVoiceMemoryTarget, "Opening voice memory store", {{"path", folder.string()}});
  }
  auto store = memory::open_voice_memory_store(folder, memory::MemoryEngineConfig::application());
  if (!store.ok()) {
    log::warn(kSetupTarget, "Voice memory store failed to open: {}", store.error());
    return nullptr;
  }
  app.manage(std::move(store).value());
  auto state = app.try_state<memory::VoiceMemoryState>();
  // Reading the records grows with them, so it happens on the pool while
  // the windows come up; the store's users wait for it.
  app.tasks().post_blocking([state] {
    const auto begun = std::chrono::steady_clock::now();
    if (auto loaded = state->store()->load(); !loaded.ok()) {
      log::warn(kSetupTarget, "Voice memory store failed to open: {}", loaded.error().display());
    } else if (log::enabled(log::Level::Debug, kVoiceMemoryLoadTarget)) {
      // For measuring (scripts/idle-check.sh asks for it): the start-up's
      // own lines stay as they are.
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
      log::write(log::Level::Debug, kVoiceMemoryLoadTarget, "Voice memory store loaded",
                 {{"ms", std::to_string(took.count())}});
    }
    // Decoding every record leaves much freed heap behind: it goes back to
    // the system rather than staying with the process.
    ::malloc_trim(0);
  });
  return state;
}

void setup_sidecar(runtime::App& app, const fs::path& base, const SetupServices& services) {
  auto resources = app.paths().resource_dir();
  if (!resources.ok()) {
    log::warn(kSetupTarget, "resource_dir not available ({}); extension host sidecar skipped", resources.error());
    return;
  }
  app.manage(std::make_shared<extensions::SidecarState>(choose_node_program(*resources, services.node_candidates),
                                                        choose_extension_host_script(services.source_dir, *resources),
                                                        base / "extension-host.sock"));
  auto sidecar = app.try_state<extensions::SidecarState>();
  app.tasks().spawn([&app, sidecar = std::move(sidecar)] {
    auto inngest = app.try_state<extensions::InngestState>();
    if (!inngest) return;
    inngest->sidecar.with([&](std::shared_ptr<extensions::SidecarState>& slot) { slot = sidecar; });
    log::info(kSetupTarget, "Extension host sidecar initialized successfully");
  });
}

void setup_base_folder_steps(runtime::App& app, const SetupServices& services,
                             const std::shared_ptr<activity::ActivityTrackerState>& tracker) {
  const auto base = base_data_folder(app.paths().app_data_dir(), services.home);
  if (!base) {
    log::error(kSetupTarget, "Failed to resolve app data dir; local AI agent will not start");
    return;
  }
  app.tasks().spawn([&app, base = *base] { agent::auto_start_local_agent(app, base); });
  app.tasks().spawn([&app, base = *base] { voice::locate_voice_program(app, base); });

  if (auto store = open_voice_memory(app, *base); store && tracker) {
    memory::BridgeOps ops = memory::default_bridge_ops();
    ops.privacy_mode = [] { return shell::privacy_mode_flag.load(std::memory_order_relaxed); };
    auto capture = std::make_shared<const activity::CaptureWiring>(program_capture_wiring());
    // The ticks' captures are the user's screen: they go in the private
    // cache folder, and each goes once its minute's record is stored.
    auto window_capture = std::make_shared<activity::CaptureWiring>(program_capture_wiring());
    if (auto cache = app.paths().app_cache_dir(); cache.ok()) {
      window_capture->temp_dir = [dir = *cache] { return dir; };
      ops.tidy_captures = [folder = *cache / "talvex-captures"](const std::optional<std::string>& kept) {
        memory::remove_other_captures(folder, kept);
      };
    }
    ops.save_window_capture = [window_capture](const std::string& name, const std::string& title,
                                               const std::string& turn_key) -> Result<std::string> {
      activity::CaptureOptions options;
      options.turn_key = turn_key;
      TALVEX_TRY_ASSIGN(auto saved, activity::window_capture(*window_capture, {std::nullopt, name, title}, options));
      return std::move(saved.path);
    };
    ops.ocr_image_file = [capture](const std::string& path) { return activity::ocr_image_file(*capture, path); };
    app.tasks().spawn([tracker, hook = memory::activity_memory_hook(store, std::move(ops))]() mutable {
      activity::set_memory_hook(*tracker, std::move(hook));
    });
  }
  setup_sidecar(app, *base, services);
}

void start_keepawake(runtime::App& app) {
  auto [sender, receiver] = voice::keepawake_channel();
  if (voice::keepawake_sender().fill(std::move(sender))) return;  // already filled: both ends drop here
  // Process-wide like its sender: it only ever touches its own channel, so
  // it may run on, detached, until the process ends.
  try {
    std::thread holder([receiver = std::move(receiver)]() mutable {
      pthread_setname_np(pthread_self(), "voice-keepawake");
      voice::run_keepawake_thread(std::move(receiver), platform::make_login_idle_inhibitor());
    });
    holder.detach();
  } catch (const std::system_error& e) {
    log::warn(kKeepAwakeTarget, "[voice-keepawake] holder thread failed to spawn: {}", e.what());
    return;
  }
  start_service(app, "keepawake-lease", voice::run_keepawake_lease_checker);
}

}  // namespace

activity::CaptureWiring program_capture_wiring() {
  activity::CaptureWiring capture;
  capture.source = activity::default_screen_source();
  capture.privacy_on = [] { return shell::privacy_mode_flag.load(std::memory_order_relaxed); };
  capture.now_ms = activity::system_now_ms;
  return capture;
}

SetupServices default_setup_services() {
  SetupServices services;
  services.activity_db = &activity::activity_db();
  services.ambient_capture = &memory::ambient_capture();
  services.node_candidates = {"/usr/local/bin/node", "/usr/bin/node", "/opt/homebrew/bin/node"};
  services.source_dir = env(kSourceDirVariable);
  services.home = env("HOME");
  return services;
}

std::optional<fs::path> base_data_folder(const Result<fs::path>& app_data_dir, const std::optional<std::string>& home) {
  if (app_data_dir.ok()) return *app_data_dir;
  if (home && unicode::is_valid_utf8(*home)) return fs::path(*home) / "Library" / "Application Support" / kBundleIdentifier;
  return std::nullopt;
}

fs::path choose_node_program(const fs::path& resource_dir, const std::vector<fs::path>& candidates) {
  if (fs::path bundled = resource_dir / "node" / "bin" / "node"; path_exists(bundled)) return bundled;
  for (const fs::path& candidate : candidates) {
    if (path_exists(candidate)) return candidate;
  }
  return "node";
}

fs::path choose_extension_host_script(const std::optional<std::string>& source_dir, const fs::path& resource_dir) {
  std::optional<fs::path> development;
  if (source_dir && unicode::is_valid_utf8(*source_dir)) {
    fs::path source = fs::path(*source_dir).lexically_normal();
    if (!source.has_filename() && source.has_parent_path()) source = source.parent_path();  // a trailing slash
    if (!source.empty() && source != source.root_path()) {
      development = source.parent_path() / "sidecar" / "extension-host" / "dist" / "index.js";
    }
  }
  if (development && path_exists(*development)) {
    log::info(kSidecarTarget, "Using development extension host path: {}", development->string());
    return *development;
  }
  const fs::path bundled = resource_dir / "extension-host" / "dist" / "index.js";
  if (path_exists(bundled)) {
    log::info(kSidecarTarget, "Using bundled extension host path: {}", bundled.string());
    return bundled;
  }
  return development.value_or(bundled);
}

Status app_setup(runtime::App& app) { return app_setup(app, default_setup_services()); }

Status app_setup(runtime::App& app, const SetupServices& services) {
  // Nothing a step does may keep the next one from running.
  auto step = [](const char* name, auto&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      log::error(kSetupTarget, "set-up step {} failed: {}", name, e.what());
    } catch (...) {
      log::error(kSetupTarget, "set-up step {} failed", name);
    }
  };
  std::shared_ptr<activity::ActivityTrackerState> tracker;

  step("private folders", [&] { narrow_private_roots(app); });
  step("shell", [&] { setup_shell(app); });
  step("screenshot timer", [&] { app.manage(std::make_shared<activity::ScreenshotTimerState>()); });
  step("overlay socket", [&] { start_overlay_socket(app); });
  step("take-back", [&] { overlay::install_takeback_callbacks(app); });
  step("overlay status", [&] { voice::set_overlay_status_sink(overlay::overlay_status_sink(app)); });
  step("ocr", [&] { setup_ocr_model_dir(app); });
  step("ambient capture", [&] { services.ambient_capture->load(app.paths().app_data_dir()); });
  step("activity", [&] { tracker = setup_activity(app, *services.activity_db); });
  step("deep links", [&] { listen_deep_links(app); });
  step("base data folder", [&] { setup_base_folder_steps(app, services, tracker); });
  step("wake watchdog", [&] {
    shell::install_agent_watch(app, program_agent_watch(app));
    start_service(app, "wake-watchdog",
                  [&app](runtime::ServiceContext& service) { shell::sleep_recovery_watchdog(app, service); });
    start_service(app, "sleep-signal",
                  [&app, signal = std::shared_ptr<platform::SleepSignal>(platform::make_login_sleep_signal())](
                      runtime::ServiceContext& service) { shell::listen_for_wake(app, service, signal); });
  });
  step("keep-awake", [&] { start_keepawake(app); });
  step("meeting poll", [&] { start_service(app, "meeting-poll", voice::run_meeting_status_poll); });
  // TALVEX_OPEN_DASHBOARD=/settings opens the dashboard at that route at
  // once (launchers, the screen pictures and the page journeys).
  step("dashboard at start", [&] {
    const auto route = env("TALVEX_OPEN_DASHBOARD");
    if (!route || route->empty()) return;
    if (auto s = shell::open_dashboard_at(app, *route); !s.ok()) log::error(kSetupTarget, "Failed to open the dashboard: {}", s.error());
  });
  return {};
}

}  // namespace talvex::app
