#include "app/assembly.h"

#include "commands/core/app_commands.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "runtime/opener.h"
#include "runtime/window_plugins.h"
#include "runtime/webview/webview_backend.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "activity/active_app_context_state.h"
#include "activity/capture_commands.h"
#include "activity/commands.h"
#include "activity/reports.h"
#include "activity/tracker.h"
#include "agent/commands.h"
#include "agent/hexarn_local_state.h"
#include "app/env_file.h"
#include "app/exit.h"
#include "app/features.h"
#include "app/logging.h"
#include "app/secure_storage.h"
#include "app/setup.h"
#include "app/updates.h"
#include "characters/character_state.h"
#include "characters/commands.h"
#include "common/log.h"
#include "common/unicode.h"
#include "context/application_context.h"
#include "speech/speech.h"
#include "extensions/background_state.h"
#include "memory/capture_settings_commands.h"
#include "memory/voice_memory.h"
#include "activity/app_memory.h"
#include "extensions/backgrounds.h"
#include "extensions/host_commands.h"
#include "extensions/inngest_state.h"
#include "extensions/marketplace.h"
#include "island/island.h"
#include "overlay/commands.h"
#include "overlay/visual_overlay_state.h"
#include "shell/global_shortcut.h"
#include "runtime/signals.h"
#include "shell/bar_shortcut.h"
#include "shell/commands.h"
#include "shell/dropped_paths.h"
#include "shell/privacy_mode.h"
#include "voice/commands.h"
#include "voice/dictation_state.h"
#include "voice/talvex_voice_state.h"

namespace talvex::app {
namespace {

constexpr const char* kAssemblyTarget = "talvex_lib";
constexpr const char* kAppTarget = "talvex_lib::app";

void fatal(const std::string& message) {
  std::fputs((message + "\n").c_str(), stderr);
  std::fflush(stderr);
}

struct ContextThread {
  const std::function<Result<runtime::Context>()>* make;
  std::optional<runtime::Context> context;
  std::string error;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextThread*>(arg);
  try {
    auto made = (*job->make)();
    if (made.ok()) {
      job->context = std::move(made).value();
    } else {
      job->error = made.error();
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

// Handles the run events: the children are stopped at the final exit.
void on_run_event(runtime::App& app, runtime::RunEvent& event) {
  if (event.kind == runtime::RunEventKind::Ready) log::debug(kAppTarget, "event loop running");
  on_exit_shutdown(app, event);
}

int start_after_logging() {
  load_env_file();
  log::info(kAssemblyTarget, "Starting application with all features (platform, storage, inngest)...");

  runtime::Builder builder = assemble();
  auto context = create_context_on_thread(make_context);
  if (!context.ok()) {
    fatal(context.error());
    return kFatalExitCode;
  }
  runtime::Context app_context = std::move(context).value();
  // Web views when there is a display (TALVEX_HEADLESS=1 keeps it headless).
  const auto shown = runtime::webview::settings_from_environment(
      app_context.dev_url.empty() ? std::nullopt : std::optional<std::string>(app_context.dev_url));
  runtime::webview::add_local_origins(shown, app_context);
  builder.backend(runtime::webview::make_backend(shown));
  auto app = builder.build(std::move(app_context));
  if (!app.ok()) {
    fatal("error while building the application: " + app.error());
    return kFatalExitCode;
  }
  runtime::exit_on_termination_signals(*app.value());
  const int code = app.value()->run(on_run_event);
  // The process ends right after: a thread left behind at exit (a stop past
  // its deadline) must never see the application freed under it.
  const runtime::App& left = runtime::keep_until_exit(std::move(app).value());
  if (left.restart_requested()) {
    if (auto s = runtime::restart_process(); !s.ok()) fatal("restart failed: " + s.error());
  }
  return code;
}

}  // namespace

std::shared_ptr<runtime::Plugin> setup_autostart(std::optional<std::vector<std::string>> args) {
  return std::make_shared<AutostartPlugin>(args.value_or(std::vector<std::string>{}));
}

void record_dropped_files(runtime::App&, const runtime::WindowEvent& event) {
  if (event.kind != "drag-drop") return;
  auto registry = shell::lock_dropped_paths();
  for (const auto& path : event.paths) shell::remember_dropped_path(*registry, path);
}

void forward_dropped_files(runtime::App& app, const runtime::WindowEvent& event) {
  if (event.kind != "drag-drop") return;
  // Recorded first (the listener before this one), so the page's
  // inspect_dropped_path accepts what it hears.
  if (auto s = app.events().emit_to(event.label, kDragDropEvent, nlohmann::json{{"paths", event.paths}}); !s.ok()) {
    log::warn(kAssemblyTarget, "forwarding a file drop to {} failed: {}", event.label, s.error());
  }
}

std::shared_ptr<const talvex::commands::Registry> make_command_registry(std::shared_ptr<platform::SecretStore> secrets) {
  auto registry = std::make_shared<talvex::commands::Registry>();
  // Each subsystem registers its own rows; a row not yet registered answers
  // that it is not available yet.
  if (auto s = talvex::commands::core::register_app_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the application commands failed: {}", s.error());
  }
  if (auto s = register_secure_storage_commands(*registry, std::move(secrets)); !s.ok()) {
    log::error(kAssemblyTarget, "registering the secure-storage commands failed: {}", s.error());
  }
  if (auto s = activity::register_activity_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the activity commands failed: {}", s.error());
  }
  if (auto s = characters::register_character_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the character commands failed: {}", s.error());
  }
  if (auto s = extensions::register_marketplace_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the marketplace commands failed: {}", s.error());
  }
  if (auto s = extensions::register_background_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the background commands failed: {}", s.error());
  }
  if (auto s = extensions::register_extension_host_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the extension-host commands failed: {}", s.error());
  }
  if (auto s = island::register_island_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the island commands failed: {}", s.error());
  }
  if (auto s = speech::register_speech_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the speech commands failed: {}", s.error());
  }
  activity::TrackerWiring tracker{activity::default_tracker_sources(), &activity::activity_db(),
                                  [] { return shell::privacy_mode_flag.load(std::memory_order_relaxed); }, {}};
  if (auto s = activity::register_tracker_commands(*registry, std::move(tracker)); !s.ok()) {
    log::error(kAssemblyTarget, "registering the activity tracker commands failed: {}", s.error());
  }
  if (auto s = shell::register_shell_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the shell commands failed: {}", s.error());
  }
  if (auto s = activity::register_capture_commands(*registry, program_capture_wiring()); !s.ok()) {
    log::error(kAssemblyTarget, "registering the capture commands failed: {}", s.error());
  }
  if (auto s = activity::register_report_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the activity report commands failed: {}", s.error());
  }
  if (auto s = memory::register_capture_settings_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the ambient-capture commands failed: {}", s.error());
  }
  if (auto s = agent::register_agent_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the local agent commands failed: {}", s.error());
  }
  if (auto s = memory::register_memory_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the memory commands failed: {}", s.error());
  }
  if (auto s = activity::register_app_memory_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the active-app commands failed: {}", s.error());
  }
  if (auto s = overlay::register_overlay_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the overlay commands failed: {}", s.error());
  }
  if (auto s = voice::register_voice_commands(*registry); !s.ok()) {
    log::error(kAssemblyTarget, "registering the voice commands failed: {}", s.error());
  }
  return registry;
}

runtime::Builder assemble(std::shared_ptr<platform::SecretStore> secrets) {
  runtime::Builder builder;
  shell::BarShortcutHooks bar_hooks;
  bar_hooks.stop_voice_output = speech::stop_voice_output;
  builder.plugin(std::make_shared<shell::GlobalShortcut>(shell::make_bar_shortcut_handler(std::move(bar_hooks))))
      .plugin(setup_autostart())
      .on_window_event(record_dropped_files)
      .on_webview_event(record_dropped_files)
      .on_webview_event(forward_dropped_files)
      .manage(std::make_shared<extensions::InngestState>());

  builder = initialize_features(std::move(builder), secrets);

  builder.plugin(std::make_shared<runtime::ShellPlugin>())
      .plugin(std::make_shared<NamedPlugin>("deep-link"))
      .plugin(std::make_shared<runtime::OpenerPlugin>())
      .plugin(std::make_shared<runtime::WindowPlugin>())
      .plugin(std::make_shared<runtime::WebviewPlugin>())
      .plugin(std::make_shared<runtime::ProcessPlugin>());
  for (const char* name : {"http", "updater"}) builder.plugin(std::make_shared<NamedPlugin>(name));
  builder.manage(std::make_shared<characters::CharacterState>())
      .manage(std::make_shared<extensions::BackgroundState>())
      .manage(std::make_shared<agent::HexarnLocalState>())
      .manage(std::make_shared<voice::TalvexVoiceState>())
      .manage(std::make_shared<activity::ActiveAppContextState>())
      .manage(std::make_shared<overlay::VisualOverlayState>())
      .manage(std::make_shared<voice::DictationState>())
      .invoke_handler(talvex::commands::make_handler(make_command_registry(std::move(secrets))))
      .setup([](runtime::App& app) { return app_setup(app); });
  return builder;
}

Result<runtime::Context> make_context() {
  TALVEX_TRY_ASSIGN(auto generated, context::make_application_context());
  remember_updater_section(generated.config.plugins);
  runtime::Context context = context::to_runtime_context(generated);
  if (const char* root = std::getenv("TALVEX_DATA_ROOT"); root && *root && unicode::is_valid_utf8(root)) {
    context.data_root = std::filesystem::path(root);
  }
  return context;
}

Result<runtime::Context> create_context_on_thread(const std::function<Result<runtime::Context>()>& make) {
  ContextThread job{&make, std::nullopt, {}};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  }
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.context) return fail("the generated application context failed during its creation: " + job.error);
  return std::move(*job.context);
}

int start() {
  if (auto status = install_logging(); !status.ok()) {
    fatal(status.error());
    return kFatalExitCode;
  }
  try {
    return start_after_logging();
  } catch (const std::exception& e) {
    fatal(fmt::format("start-up failed: {}", e.what()));
  } catch (...) {
    fatal("start-up failed");
  }
  return kFatalExitCode;
}

void app_main() {
  const int code = start();
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace talvex::app
