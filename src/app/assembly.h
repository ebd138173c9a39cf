#pragma once
// The application's assembly: framework services by name, the drop
// listeners, the managed states, the start-up features, the command handler
// and the set-up step, in the order the program relies on.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/secret_store.h"
#include "runtime/app.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::app {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr int kFatalExitCode = 101;

// A framework service registered by name; those whose work has not landed
// yet do nothing.
class NamedPlugin : public runtime::Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// Launch at login: a per-user launch agent; the entry's name is the
// application's.
class AutostartPlugin final : public NamedPlugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> args) : NamedPlugin("autostart"), args_(std::move(args)) {}
  const std::vector<std::string>& args() const { return args_; }
  const char* launcher() const { return "launch-agent"; }

 private:
  std::vector<std::string> args_;
};

std::shared_ptr<runtime::Plugin> setup_autostart(std::optional<std::vector<std::string>> args = std::nullopt);

// Records the paths of a completed file drop in the dropped-paths registry,
// all under one taking of its lock; other events are ignored.
void record_dropped_files(runtime::App& app, const runtime::WindowEvent& event);
// Tells the page of the window the files were dropped on: "talvex://drag-drop"
// with {"paths": [...]}, in the drop's order.
inline constexpr const char* kDragDropEvent = "talvex://drag-drop";
void forward_dropped_files(runtime::App& app, const runtime::WindowEvent& event);

// The command registry with every subsystem's handlers.
std::shared_ptr<const talvex::commands::Registry> make_command_registry(
    std::shared_ptr<platform::SecretStore> secrets = platform::default_secret_store());

// Steps 4 and 5 of start-up: the builder with everything registered.
runtime::Builder assemble(std::shared_ptr<platform::SecretStore> secrets = platform::default_secret_store());

// The embedded application context as the runtime takes it.
// TALVEX_DATA_ROOT, when set, puts every application folder under it.
Result<runtime::Context> make_context();

// Runs `make` on a thread with an 8 MiB stack and hands its result back.
Result<runtime::Context> create_context_on_thread(const std::function<Result<runtime::Context>()>& make);

// The whole start-up; returns the exit status (101 on a fatal failure).
int start();

// The process entry: start() and exit with its status.
[[noreturn]] void app_main();

}  // namespace talvex::app
