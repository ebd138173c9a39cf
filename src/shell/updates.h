#pragma once
// Application updates: a background loop checks two minutes after the tray
// is built and then hourly, downloads what it finds at once and installs it
// only at a quiet moment (no input for 300 s, no reply streaming, no voice
// conversation), then restarts. The tray's "check_updates" item runs a
// manual check with dialogs. `updates.json` remembers the version last
// installed: when the background check finds it again the installation did
// not take, and only the tray offers it.
//
// One check, download or installation at a time (the in-progress flag).
// Nothing here blocks the main thread: the loop is a service, the manual
// check runs on the blocking pool, and alerts hop to the main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/alert.h"
#include "platform/idle_time.h"
#include "platform/tray.h"
#include "runtime/app.h"
#include "runtime/updater.h"

namespace talvex::shell {

using runtime::updater::Update;

// What the flow needs of the updater; the program binds the real one.
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  // None: up to date.
  virtual Result<std::optional<Update>> check() = 0;
  // The verified package.
  virtual Result<std::string> download(const Update& update) = 0;
  virtual Status install(const std::string& package) = 0;
  // Asks the application to restart into the installed program.
  virtual void restart() = 0;
};

struct UpdateLinks {
  std::shared_ptr<AppUpdater> updater;  // without one every check fails
  std::shared_ptr<platform::Alerts> alerts;  // default: simulated, dismissed
  std::shared_ptr<platform::IdleTime> idle;  // default: simulated, 0 s
  // Whether the agent streams a reply (default: never).
  std::function<bool()> agent_streaming;
  // Wall-clock ms until which a voice conversation keeps the machine awake.
  std::function<std::uint64_t()> keepawake_deadline_ms;
  // Whether starting the service starts the background loop; tests drive
  // `run_update_loop` themselves.
  bool background = true;
};
// The first installation wins.
void install_update_links(runtime::App& app, UpdateLinks links);
UpdateLinks& update_links(runtime::App& app);

struct PendingUpdate {
  Update update;
  std::optional<std::string> package;
  bool install_when_quiet = false;
};

class UpdateState {
 public:
  explicit UpdateState(std::shared_ptr<platform::MenuItem> item) : item_(std::move(item)) {}

  std::optional<PendingUpdate> take_pending();
  void store_pending(PendingUpdate pending);
  // Reads the slot under its lock.
  template <typename F>
  auto with_pending(F&& read) {
    std::lock_guard lock(pending_mutex_);
    return read(pending_);
  }
  std::shared_ptr<platform::MenuItem> item();

  // Compare-and-exchange from false; false when taken already.
  bool try_begin();
  void end();
  bool busy() const { return in_progress_.load(std::memory_order_acquire); }

 private:
  std::mutex pending_mutex_;
  std::optional<PendingUpdate> pending_;
  std::mutex item_mutex_;
  std::shared_ptr<platform::MenuItem> item_;
  std::atomic<bool> in_progress_{false};
};

enum class UpdatePhase { Idle, Checking, Ready, Installing };
std::string update_menu_text(UpdatePhase phase, const std::string& app_name, const std::string& version);
void set_update_menu_text(UpdateState& state, runtime::App& app, UpdatePhase phase, const std::string& version = {});

struct CheckOutcome {
  enum class Kind { UpToDate, Failed, Available };
  Kind kind = Kind::UpToDate;
  std::string error;
  std::optional<Update> update;
};
CheckOutcome check_for_update(runtime::App& app);

struct UpdateDialog {
  std::string title;
  std::string message;
  std::string dismiss;
  std::optional<std::string> action;
};
UpdateDialog build_update_dialog(const CheckOutcome& outcome, const std::string& app_name,
                                 const std::string& current_version);
UpdateDialog build_install_failed_dialog(const std::string& error, const std::string& version,
                                         const std::string& app_name, const std::string& current_version);
// Trimmed; more than 300 scalar values are cut to 300 and "…" appended.
std::string shorten_update_text(std::string_view text);

// Shows the dialog on the main thread and waits; true only when the action
// button was chosen.
bool show_update_alert(runtime::App& app, const UpdateDialog& dialog);

std::optional<std::filesystem::path> updates_state_path(runtime::App& app);

// Registers the state with the tray's item (an existing one is kept) and
// starts the background loop as the service "updates".
void start_update_service(runtime::App& app, std::shared_ptr<platform::MenuItem> item);
// Queues a manual check; false when the service has not started.
bool start_manual_update_check(runtime::App& app);
void run_manual_update_check(runtime::App& app, UpdateState& state);
// Returns only on failure: success has asked for the restart.
Status install_update(runtime::App& app, UpdateState& state, PendingUpdate pending);

// The background loop's steps.
class UpdateLoop {
 public:
  static constexpr std::chrono::seconds kFirstCheck{120};
  static constexpr std::chrono::seconds kPoll{30};
  static constexpr std::chrono::seconds kCheckEvery{3600};

  UpdateLoop(runtime::App& app, std::shared_ptr<UpdateState> state) : app_(app), state_(std::move(state)) {}
  // The hourly check (skipped while a package waits or another job runs).
  void check_cycle();
  // After each 30 s wait: the quiet install, then the check once an hour
  // of waiting has passed.
  void after_poll();
  void try_quiet_install();

 private:
  runtime::App& app_;
  std::shared_ptr<UpdateState> state_;
  std::chrono::seconds elapsed_{0};
};
// Runs the loop; `wait` answers false when it must end.
void run_update_loop(UpdateLoop& loop, const std::function<bool(std::chrono::seconds)>& wait);

}  // namespace talvex::shell
