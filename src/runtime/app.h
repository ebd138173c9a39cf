#pragma once
// The application: assembled with a Builder, then run on the main thread
// until it exits. It owns the main loop, the async runtime, the managed
// states, the events, the windows, the paths and the plugin services.
//
// Order at start: Ready creates the declared windows, then runs the asset
// hook, then the set-up step, once; the run-event callback sees Ready after
// that. Exit: ExitRequested (may be prevented); then the main-thread queue
// closes, Exit runs (the children are stopped there), the services stop
// newest first, and the async runtime shuts down, each within a deadline.
//
// Threads: the thread that builds and runs the application is the main
// thread. Window calls from any other thread are carried to it and awaited.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "runtime/asset_protocol.h"
#include "runtime/backend.h"
#include "runtime/events.h"
#include "runtime/invocation.h"
#include "runtime/paths.h"
#include "runtime/services.h"
#include "runtime/state_registry.h"
#include "runtime/tasks.h"
#include "runtime/window.h"

namespace talvex::runtime {

class App;

// The exit code of an exit that restarts the program.
inline constexpr int kRestartExitCode = 2147483647;

// Starts this program anew in place of the current process, with the same
// arguments; returns only when that fails.
Status restart_process();
// The file a restart executes; by default the running executable. An update
// that replaced the program file names it here, since /proc/self/exe keeps
// naming the replaced one.
void set_restart_program(std::filesystem::path program);

// Keeps an application whose loop has ended alive until the process ends:
// a thread left behind at exit (a stop past its deadline) must never see it
// freed. Held from a global, so leak checkers see it as still in use.
App& keep_until_exit(std::unique_ptr<App> app);

// What a page's call of a plugin command ("plugin:<name>|<command>") is
// checked with, and the scope values an admitted call carries to the plugin.
struct PluginAccessRequest {
  std::string key;
  std::string window_label;
  std::string webview_label;
  std::string page_url;
  bool local_page = false;
};
struct PluginScopes {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
  std::vector<nlohmann::json> global_allow;
  std::vector<nlohmann::json> global_deny;
};
using PluginAccessCheck = std::function<Result<PluginScopes>(const PluginAccessRequest&)>;

// What the runtime needs of the build-time application context.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowRecord> windows;  // declared windows, created at Ready
  std::optional<std::filesystem::path> data_root;  // all folders under one root
  std::filesystem::path resource_dir;
  std::function<void(App&)> asset_hook;  // runs after the declared windows exist
  // Serves the program's own pages to a backend that shows them; without it
  // every request of the asset scheme is answered 404.
  AssetProtocol asset_protocol;
  // The build's development server address; pages load from it only in a
  // development run.
  std::string dev_url;
  // Origins of the program's own pages (the asset protocol, a development
  // server); only these count as local for plugin-command grants.
  std::vector<std::string> local_origins{"talvex://localhost"};
  // Without a check every plugin command is refused.
  PluginAccessCheck plugin_access;
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  // ExitRequested only: keeps the application running.
  std::function<void()> prevent_exit;
};

// A framework service the pages or the program use by name (shell, opener,
// updater, ...).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual void setup(App&) {}
  // A page's call of "plugin:<name>|<command>" that passed the permission
  // check; false when the plugin has no such command.
  virtual bool handle(const std::string& /*command*/, Invocation&& /*invocation*/, const PluginScopes& /*scopes*/) {
    return false;
  }
};

// A window or web-view event offered to the builder's listeners (file drops).
struct WindowEvent {
  std::string label;
  std::string kind;  // "drag-drop", "focus", "moved", ...
  std::vector<std::string> paths;  // "drag-drop" only, in the drop's order
};
using WindowEventListener = std::function<void(App&, const WindowEvent&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::shared_ptr<Plugin> plugin);
  Builder& on_window_event(WindowEventListener listener);
  Builder& on_webview_event(WindowEventListener listener);

  // Registers a managed state; a second registration of one type during
  // assembly is a programming error and throws std::logic_error.
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    if (!parts_.states->manage<T>(std::move(value))) duplicate_state(typeid(T).name());
    return *this;
  }

  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(std::function<Status(App&)> setup);
  Builder& backend(std::unique_ptr<Backend> backend);
  Builder& tasks_options(Tasks::Options options);
  // How long the exit waits for the services to end.
  Builder& services_stop_deadline(std::chrono::milliseconds deadline);

  Result<std::unique_ptr<App>> build(Context context);

 private:
  [[noreturn]] static void duplicate_state(const char* type_name);

  friend class App;
  // What the builder collects is what the application runs with.
  struct Parts {
    std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
    std::vector<std::shared_ptr<Plugin>> plugins;
    std::vector<WindowEventListener> window_listeners;
    std::vector<WindowEventListener> webview_listeners;
    CommandHandler handler;
    std::function<Status(App&)> setup;
    std::unique_ptr<Backend> backend;
    Tasks::Options tasks_options;
    std::chrono::milliseconds services_stop_deadline{3000};
  };
  Parts parts_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the main loop on the calling thread (which becomes the main thread)
  // until exit; returns the exit code.
  int run(std::function<void(App&, RunEvent&)> on_event = {});

  // Main thread.
  bool on_main_thread() const;
  // A programming error when called elsewhere: fails loudly in builds with
  // debug checks (the tests'), logs otherwise.
  void assert_main_thread(const char* where) const;
  // Queues work for the main thread; fails once the loop has closed. Work
  // still queued when it closes is dropped.
  Status run_on_main_thread(std::function<void()> work);
  // Runs work on the main thread after `delay`: on the loop's own timers
  // when it has them (a display's), else on the workers' timers and then the
  // queue. Work whose time comes after the loop has closed is dropped.
  Status run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> work);
  // Runs work on the main thread and waits for it (runs it at once when
  // already there). Fails with the work's exception text when it throws, and
  // with "the event loop is closed" when the loop closes before it ran.
  Status run_on_main_thread_sync(const std::function<void()>& work);

  // Exit and restart; callable from any thread. A restart exits with
  // kRestartExitCode through the same exit path; whoever ran the loop then
  // calls restart_process(). When the loop is already gone it restarts at once.
  void exit(int code);
  void request_restart();
  bool restart_requested() const { return restart_requested_; }

  Tasks& tasks() { return *tasks_; }
  Services& services() { return *services_; }
  StateRegistry& states() { return *parts_.states; }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return parts_.states->try_state<T>();
  }
  // Registers a state while running: the first value of a type is kept.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return parts_.states->manage<T>(std::move(value));
  }

  EventBus& events() { return events_; }
  const Paths& paths() const { return paths_; }
  const Context& context() const { return context_; }
  std::shared_ptr<Plugin> plugin(const std::string& name) const;

  // Page calls: the backend hands each call here (on the main thread).
  // Answers "Command {} not found" when the handler does not take the name.
  void invoke(Invocation&& invocation);
  // Window and web-view events from the backend (main thread).
  void window_event(const WindowEvent& event);
  void webview_event(const WindowEvent& event);

  // Windows: callable from any thread; the backend is only ever called on
  // the main thread.
  Status create_window(WindowRecord record);
  bool has_window(const std::string& label) const;
  std::optional<WindowRecord> window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  Status navigate(const std::string& label, const std::string& url);
  Status set_visible(const std::string& label, bool visible);
  Status set_focus(const std::string& label);
  Status set_title(const std::string& label, const std::string& title);
  Status set_position(const std::string& label, Point position);
  Status set_size(const std::string& label, Size size);
  Status set_window_property(const std::string& label, const std::string& name, nlohmann::json value);
  Status close_window(const std::string& label);

  Backend& backend() { return *parts_.backend; }

 private:
  friend class Builder;
  App(Builder&& builder, Context context);
  void ready();
  void drain();
  void invoke_plugin(Invocation&& invocation);
  bool is_local_origin(const std::string& origin) const;
  Status change(const std::string& label, WindowChange change, const std::function<void(WindowRecord&)>& edit);
  // Runs a backend call on the main thread, from wherever it is asked.
  Status on_main(const std::function<Status()>& call);
  void shut_down_threads();

  Context context_;
  Paths paths_;
  Builder::Parts parts_;
  std::unique_ptr<Tasks> tasks_;
  std::unique_ptr<Services> services_;
  EventBus events_;

  std::function<void(App&, RunEvent&)> on_event_;
  std::atomic<std::thread::id> main_thread_;
  mutable std::mutex queue_mutex_;
  std::vector<std::function<void()>> queue_;
  bool loop_open_ = true;
  bool exit_pending_ = false;
  int exit_code_ = 0;
  bool stopped_ = false;
  std::atomic<bool> restart_requested_{false};

  mutable std::mutex windows_mutex_;
  std::map<std::string, WindowRecord> windows_;
};

}  // namespace talvex::runtime
