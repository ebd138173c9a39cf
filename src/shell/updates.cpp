#include "shell/updates.h"

#include <cmath>
#include <future>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/file_io.h"
#include "common/json_limited.h"
#include "common/log.h"
#include "common/unicode.h"
#include "shell/shell_platform.h"
#include "shell/tray.h"

namespace talvex::shell {
namespace {

constexpr const char* kUpdatesTarget = "talvex_lib::updates";
constexpr std::size_t kTextLimit = 300;
constexpr double kQuietSeconds = 300;

struct UpdateLinksState {
  UpdateLinks links;
};

// Holds the in-progress flag until it goes out of scope, on every path.
class Busy {
 public:
  explicit Busy(UpdateState& state) : state_(state), held_(state.try_begin()) {}
  ~Busy() {
    if (held_) state_.end();
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  bool held() const { return held_; }
  // The process is restarting: nothing may start after this.
  void keep() { held_ = false; }

 private:
  UpdateState& state_;
  bool held_;
};

std::string app_name(runtime::App& app) { return tray_app_name(app); }
const std::string& current_version(runtime::App& app) { return app.context().version; }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether updates.json records `version` as installed before.
bool installed_before(runtime::App& app, const std::string& version) {
  const auto path = updates_state_path(app);
  if (!path) return false;
  auto bytes = read_file(*path);
  if (!bytes.ok()) return false;
  const auto json = talvex::json::parse_limited(*bytes);
  if (!json.ok() || !json->is_object()) return false;
  const auto it = json->find("installed");
  return it != json->end() && it->is_string() && it->get_ref<const std::string&>() == version;
}

void record_installed(runtime::App& app, const std::string& version) {
  const auto path = updates_state_path(app);
  if (!path) return;
  std::error_code ec;
  create_private_directories(path->parent_path(), ec);
  const std::string body = nlohmann::json{{"installed", version}}.dump();
  if (auto s = write_private_file_atomic(*path, body); !s.ok()) {
    log::warn(kUpdatesTarget, "updates: could not write {}: {}", path->string(), s.error());
  }
}

// A one-shot answer that counts as "not chosen" when it is dropped unanswered.
class AlertAnswer {
 public:
  std::future<bool> future() { return promise_.get_future(); }
  void set(bool chosen) {
    if (!answered_.exchange(true)) promise_.set_value(chosen);
  }
  ~AlertAnswer() { set(false); }

 private:
  std::promise<bool> promise_;
  std::atomic<bool> answered_{false};
};

}  // namespace

void install_update_links(runtime::App& app, UpdateLinks links) {
  if (!links.alerts) links.alerts = std::make_shared<platform::SimulatedAlerts>();
  if (!links.idle) links.idle = std::make_shared<platform::SimulatedIdleTime>();
  if (!links.agent_streaming) links.agent_streaming = [] { return false; };
  if (!links.keepawake_deadline_ms) links.keepawake_deadline_ms = [] { return std::uint64_t{0}; };
  app.manage(std::make_shared<UpdateLinksState>(UpdateLinksState{std::move(links)}));
}

UpdateLinks& update_links(runtime::App& app) {
  if (auto state = app.try_state<UpdateLinksState>()) return state->links;
  install_update_links(app, {});
  return app.try_state<UpdateLinksState>()->links;
}

std::optional<PendingUpdate> UpdateState::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, std::nullopt);
}

void UpdateState::store_pending(PendingUpdate pending) {
  std::lock_guard lock(pending_mutex_);
  pending_ = std::move(pending);
}

std::shared_ptr<platform::MenuItem> UpdateState::item() {
  std::lock_guard lock(item_mutex_);
  return item_;
}

bool UpdateState::try_begin() {
  bool expected = false;
  return in_progress_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void UpdateState::end() { in_progress_.store(false, std::memory_order_release); }

std::string update_menu_text(UpdatePhase phase, const std::string& name, const std::string& version) {
  switch (phase) {
    case UpdatePhase::Idle: return "Check for Updates\u2026";
    case UpdatePhase::Checking: return "Checking for Updates\u2026";
    case UpdatePhase::Ready: return fmt::format("Install {} {} and Restart\u2026", name, version);
    case UpdatePhase::Installing: return fmt::format("Installing {} {}\u2026", name, version);
  }
  return {};
}

void set_update_menu_text(UpdateState& state, runtime::App& app, UpdatePhase phase, const std::string& version) {
  const auto item = state.item();
  if (!item) return;
  if (auto s = item->set_text(update_menu_text(phase, app_name(app), version)); !s.ok()) {
    log::warn(kUpdatesTarget, "updates: tray item text: {}", s.error());
  }
  (void)item->set_enabled(phase == UpdatePhase::Idle || phase == UpdatePhase::Ready);
}

CheckOutcome check_for_update(runtime::App& app) {
  auto updater = update_links(app).updater;
  if (!updater) return {CheckOutcome::Kind::Failed, "no updater is configured", std::nullopt};
  auto found = updater->check();
  if (!found.ok()) return {CheckOutcome::Kind::Failed, found.error(), std::nullopt};
  if (!found->has_value()) return {CheckOutcome::Kind::UpToDate, {}, std::nullopt};
  return {CheckOutcome::Kind::Available, {}, std::move(*found)};
}

std::string shorten_update_text(std::string_view text) {
  const std::string valid = unicode::to_utf8_lossy(text);
  const std::string_view trimmed = unicode::trim(valid);
  if (unicode::scalar_count(trimmed) <= kTextLimit) return std::string(trimmed);
  return std::string(unicode::first_scalars(trimmed, kTextLimit)) + "\u2026";
}

UpdateDialog build_update_dialog(const CheckOutcome& outcome, const std::string& name, const std::string& current) {
  switch (outcome.kind) {
    case CheckOutcome::Kind::Available: {
      const Update& update = *outcome.update;
      UpdateDialog d{fmt::format("{} {} is available", name, update.version),
                     fmt::format("You have {}. Install it now? {} restarts when it is done, which takes about a minute.",
                                 current, name),
                     "Later", "Install and Restart"};
      if (update.notes) {
        const std::string notes = shorten_update_text(*update.notes);
        if (!notes.empty() && !ascii_equal_ignoring_case(notes, name + " " + update.version)) {
          d.message += "\n\n" + notes;
        }
      }
      return d;
    }
    case CheckOutcome::Kind::UpToDate:
      return {fmt::format("{} is up to date", name), fmt::format("You have {}, the newest version.", current), "OK",
              std::nullopt};
    case CheckOutcome::Kind::Failed:
      return {"Couldn't check for updates",
              fmt::format("{}\n\nCheck the internet connection and try again.", shorten_update_text(outcome.error)),
              "OK", std::nullopt};
  }
  return {};
}

UpdateDialog build_install_failed_dialog(const std::string& error, const std::string& version,
                                         const std::string& name, const std::string& current) {
  return {fmt::format("Couldn't install {} {}", name, version),
          fmt::format("{}\n\n{} keeps running {}. Try again with Check for Updates\u2026.", shorten_update_text(error),
                      name, current),
          "OK", std::nullopt};
}

bool show_update_alert(runtime::App& app, const UpdateDialog& dialog) {
  auto alerts = update_links(app).alerts;
  const platform::AlertText text{dialog.title, dialog.message, dialog.dismiss, dialog.action};
  auto answer = std::make_shared<AlertAnswer>();
  auto chosen = answer->future();
  const Status scheduled = app.run_on_main_thread([alerts, text, answer]() mutable {
    auto once = std::move(answer);
    alerts->show(text, [once](bool action) { once->set(action); });
  });
  // From here only the main-thread work holds the answer: dropped unanswered
  // (the loop closed, the alert went away), it counts as not chosen.
  answer.reset();
  if (!scheduled.ok()) {
    log::warn(kUpdatesTarget, "updates: could not show the alert: {}", scheduled.error());
    return false;
  }
  return chosen.get();
}

std::optional<std::filesystem::path> updates_state_path(runtime::App& app) {
  auto dir = app.paths().app_data_dir();
  if (!dir.ok()) return std::nullopt;
  return *dir / "updates.json";
}

Status install_update(runtime::App& app, UpdateState& state, PendingUpdate pending) {
  const std::string version = pending.update.version;
  set_update_menu_text(state, app, UpdatePhase::Installing, version);
  log::info(kUpdatesTarget, "updates: installing {}", version);
  auto updater = update_links(app).updater;
  Status failed = fail("no updater is configured");
  if (updater) {
    failed = {};
    if (!pending.package) {
      auto package = updater->download(pending.update);
      if (package.ok()) {
        pending.package = std::move(*package);
      } else {
        failed = fail(package.error());
      }
    }
    if (failed.ok()) failed = updater->install(*pending.package);
  }
  if (failed.ok()) {
    record_installed(app, version);
    log::info(kUpdatesTarget, "updates: installed {}, restarting", version);
    updater->restart();
    return {};
  }
  log::warn(kUpdatesTarget, "updates: installing {} failed: {}", version, failed.error());
  set_update_menu_text(state, app, UpdatePhase::Ready, version);
  state.store_pending(PendingUpdate{std::move(pending.update), std::nullopt, false});
  return failed;
}

void UpdateLoop::check_cycle() {
  const bool downloaded = state_->with_pending([](const std::optional<PendingUpdate>& p) { return p && p->package; });
  if (!downloaded) {
    Busy busy(*state_);
    if (busy.held()) {
      CheckOutcome outcome = check_for_update(app_);
      if (outcome.kind == CheckOutcome::Kind::Failed) {
        log::warn(kUpdatesTarget, "updates: background check failed: {}", outcome.error);
      } else if (outcome.kind == CheckOutcome::Kind::Available) {
        Update update = std::move(*outcome.update);
        set_update_menu_text(*state_, app_, UpdatePhase::Ready, update.version);
        if (installed_before(app_, update.version)) {
          log::info(kUpdatesTarget, "updates: {} was installed before and did not take; only the tray offers it",
                    update.version);
          state_->store_pending(PendingUpdate{std::move(update), std::nullopt, false});
        } else if (auto package = update_links(app_).updater->download(update); package.ok()) {
          log::info(kUpdatesTarget, "updates: downloaded {}; installing at a quiet moment", update.version);
          state_->store_pending(PendingUpdate{std::move(update), std::move(*package), true});
        } else {
          log::warn(kUpdatesTarget, "updates: downloading {} failed: {}", update.version, package.error());
          state_->store_pending(PendingUpdate{std::move(update), std::nullopt, false});
        }
      }
    }
  }
  elapsed_ = std::chrono::seconds(0);
}

void UpdateLoop::try_quiet_install() {
  const bool ready =
      state_->with_pending([](const std::optional<PendingUpdate>& p) { return p && p->package && p->install_when_quiet; });
  if (!ready) return;
  auto& links = update_links(app_);
  if (links.agent_streaming()) return;
  if (links.keepawake_deadline_ms() > shell_platform(app_).clock->wall_millis()) return;
  const double idle = links.idle->seconds_since_input();
  if (std::isfinite(idle) && idle >= 0 && std::floor(idle) < kQuietSeconds) return;
  Busy busy(*state_);
  if (!busy.held()) return;
  auto pending = state_->take_pending();
  if (!pending) return;
  if (install_update(app_, *state_, std::move(*pending)).ok()) busy.keep();
}

void UpdateLoop::after_poll() {
  elapsed_ += kPoll;
  try_quiet_install();
  if (elapsed_ >= kCheckEvery) check_cycle();
}

void run_update_loop(UpdateLoop& loop, const std::function<bool(std::chrono::seconds)>& wait) {
  if (!wait(UpdateLoop::kFirstCheck)) return;
  loop.check_cycle();
  while (wait(UpdateLoop::kPoll)) loop.after_poll();
}

void run_manual_update_check(runtime::App& app, UpdateState& state) {
  Busy busy(state);
  if (!busy.held()) return;
  const std::string name = app_name(app);
  const std::string& current = current_version(app);
  auto pending = state.with_pending([](const std::optional<PendingUpdate>& p) -> std::optional<Update> {
    if (!p) return std::nullopt;
    return p->update;
  });
  if (!pending) {
    set_update_menu_text(state, app, UpdatePhase::Checking);
    CheckOutcome outcome = check_for_update(app);
    if (outcome.kind == CheckOutcome::Kind::Failed) {
      log::warn(kUpdatesTarget, "updates: check failed: {}", outcome.error);
      set_update_menu_text(state, app, UpdatePhase::Idle);
      show_update_alert(app, build_update_dialog(outcome, name, current));
      return;
    }
    if (outcome.kind == CheckOutcome::Kind::UpToDate) {
      log::info(kUpdatesTarget, "updates: up to date ({})", current);
      set_update_menu_text(state, app, UpdatePhase::Idle);
      show_update_alert(app, build_update_dialog(outcome, name, current));
      return;
    }
    set_update_menu_text(state, app, UpdatePhase::Ready, outcome.update->version);
    pending = *outcome.update;
    state.store_pending(PendingUpdate{*outcome.update, std::nullopt, false});
  }
  const CheckOutcome offered{CheckOutcome::Kind::Available, {}, pending};
  if (!show_update_alert(app, build_update_dialog(offered, name, current))) return;
  auto taken = state.take_pending();
  if (!taken) return;
  const std::string version = taken->update.version;
  if (auto s = install_update(app, state, std::move(*taken)); !s.ok()) {
    show_update_alert(app, build_install_failed_dialog(s.error(), version, name, current));
    return;
  }
  busy.keep();
}

void start_update_service(runtime::App& app, std::shared_ptr<platform::MenuItem> item) {
  app.manage(std::make_shared<UpdateState>(std::move(item)));
  auto state = app.try_state<UpdateState>();
  if (!update_links(app).background) return;
  auto started = app.services().start("updates", [&app, state](runtime::ServiceContext& service) {
    UpdateLoop loop(app, state);
    run_update_loop(loop, [&service](std::chrono::seconds d) { return service.wait_for(d); });
  });
  if (!started.ok()) log::error(kUpdatesTarget, "updates: the background check did not start: {}", started.error());
}

bool start_manual_update_check(runtime::App& app) {
  auto state = app.try_state<UpdateState>();
  if (!state) return false;
  app.tasks().post_blocking([&app, state] { run_manual_update_check(app, *state); });
  return true;
}

}  // namespace talvex::shell
