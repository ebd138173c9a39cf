#include "shell/updates.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_io.h"
#include "common/log.h"
#include "shell/shell_test_support.h"
#include "shell/tray.h"

namespace talvex::shell {
namespace {

using namespace std::chrono_literals;
using Answer = platform::SimulatedAlerts::Answer;

class RecordingItem final : public platform::MenuItem {
 public:
  Result<bool> checked() override { return false; }
  Status set_checked(bool) override { return {}; }
  Status set_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
    return {};
  }
  Status set_enabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    return {};
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return texts_.empty() ? "Check for Updates\u2026" : texts_.back();
  }
  bool enabled() {
    std::lock_guard lock(mutex_);
    return enabled_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
  bool enabled_ = true;
};

// An updater whose answers the test sets; it notes each call with the
// simulated clock's time.
class FakeUpdater final : public AppUpdater {
 public:
  explicit FakeUpdater(platform::SimulatedClock& clock) : clock_(clock) {}
  Result<std::optional<Update>> check() override {
    std::lock_guard lock(mutex_);
    checks.push_back(clock_.wall_millis());
    if (check_error) return fail(*check_error);
    return offer;
  }
  Result<std::string> download(const Update& update) override {
    std::lock_guard lock(mutex_);
    calls.push_back("download " + update.version);
    if (download_error) return fail(*download_error);
    return std::string("package " + update.version);
  }
  Status install(const std::string& package) override {
    std::lock_guard lock(mutex_);
    calls.push_back("install " + package);
    install_times.push_back(clock_.wall_millis());
    if (install_error) return fail(*install_error);
    return {};
  }
  void restart() override {
    std::lock_guard lock(mutex_);
    calls.push_back("restart");
  }
  std::vector<std::string> taken_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls, {});
  }

  std::mutex mutex_;
  std::optional<Update> offer;
  std::optional<std::string> check_error;
  std::optional<std::string> download_error;
  std::optional<std::string> install_error;
  std::vector<std::uint64_t> checks;
  std::vector<std::uint64_t> install_times;
  std::vector<std::string> calls;

 private:
  platform::SimulatedClock& clock_;
};

Update update(const std::string& version, std::optional<std::string> notes = std::nullopt) {
  return Update{version, std::move(notes), "https://example.invalid/pkg", "sig"};
}

class Updates : public ::testing::Test {
 protected:
  Updates() : updater(std::make_shared<FakeUpdater>(app.clock())) {
    UpdateLinks links;
    links.updater = updater;
    links.alerts = alerts;
    links.idle = idle;
    links.agent_streaming = [this] { return streaming.load(); };
    links.keepawake_deadline_ms = [this] { return keepawake.load(); };
    links.background = false;
    install_update_links(app.app(), std::move(links));
    std::error_code ec;
    std::filesystem::remove(*updates_state_path(app.app()), ec);
    start_update_service(app.app(), item);
    state = app.app().try_state<UpdateState>();
    idle->set(0);
  }
  ~Updates() override {
    std::error_code ec;
    std::filesystem::remove(*updates_state_path(app.app()), ec);
  }

  std::optional<std::string> recorded() {
    auto bytes = read_file(*updates_state_path(app.app()));
    if (!bytes.ok()) return std::nullopt;
    return *bytes;
  }
  void record_installed(const std::string& text) {
    const auto path = *updates_state_path(app.app());
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(write_file_atomic(path, text).ok());
  }
  std::optional<PendingUpdate> pending() {
    return state->with_pending([](const std::optional<PendingUpdate>& p) { return p; });
  }
  // Runs the background loop for `span` of simulated time.
  void run_loop_for(std::chrono::seconds span) {
    UpdateLoop loop(app.app(), state);
    auto left = span;
    run_update_loop(loop, [&](std::chrono::seconds d) {
      if (d > left) return false;
      left -= d;
      app.clock().advance(d);
      return true;
    });
  }
  std::uint64_t start_ms() { return app.clock().wall_millis(); }

  test::ShellApp app;
  std::shared_ptr<platform::SimulatedAlerts> alerts = std::make_shared<platform::SimulatedAlerts>();
  std::shared_ptr<platform::SimulatedIdleTime> idle = std::make_shared<platform::SimulatedIdleTime>();
  std::shared_ptr<RecordingItem> item = std::make_shared<RecordingItem>();
  std::atomic<bool> streaming{false};
  std::atomic<std::uint64_t> keepawake{0};
  std::shared_ptr<FakeUpdater> updater;
  std::shared_ptr<UpdateState> state;
};

TEST(UpdateTexts, MenuPhases) {
  EXPECT_EQ(update_menu_text(UpdatePhase::Idle, "Talvex", ""), "Check for Updates\u2026");
  EXPECT_EQ(update_menu_text(UpdatePhase::Checking, "Talvex", ""), "Checking for Updates\u2026");
  EXPECT_EQ(update_menu_text(UpdatePhase::Ready, "Talvex", "1.2.3"), "Install Talvex 1.2.3 and Restart\u2026");
  EXPECT_EQ(update_menu_text(UpdatePhase::Installing, "Talvex", "1.2.3"), "Installing Talvex 1.2.3\u2026");
}

TEST(UpdateTexts, Dialogs) {
  const std::string base = "You have 1.0.0. Install it now? Talvex restarts when it is done, which takes about a minute.";
  const std::string long_notes = std::string(299, 'n') + "\u00e9x";  // 301 scalar values
  const struct {
    std::optional<std::string> notes;
    std::string message;
  } available[] = {
      {std::nullopt, base},
      {"  Faster eyes\n", base + "\n\nFaster eyes"},
      {" \n\t", base},
      {"tALVEX 1.2.3", base},
      {"Talvex 1.2.3 is here", base + "\n\nTalvex 1.2.3 is here"},
      {long_notes, base + "\n\n" + std::string(299, 'n') + "\u00e9\u2026"},
  };
  for (const auto& c : available) {
    const auto d = build_update_dialog({CheckOutcome::Kind::Available, {}, update("1.2.3", c.notes)}, "Talvex", "1.0.0");
    EXPECT_EQ(d.title, "Talvex 1.2.3 is available");
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.dismiss, "Later");
    EXPECT_EQ(d.action, "Install and Restart");
  }
  const auto current = build_update_dialog({CheckOutcome::Kind::UpToDate, {}, std::nullopt}, "Talvex", "1.0.0");
  EXPECT_EQ(current.title, "Talvex is up to date");
  EXPECT_EQ(current.message, "You have 1.0.0, the newest version.");
  EXPECT_EQ(current.dismiss, "OK");
  EXPECT_EQ(current.action, std::nullopt);
  const auto failed = build_update_dialog({CheckOutcome::Kind::Failed, " timed out \n", std::nullopt}, "Talvex", "1.0.0");
  EXPECT_EQ(failed.title, "Couldn't check for updates");
  EXPECT_EQ(failed.message, "timed out\n\nCheck the internet connection and try again.");
  EXPECT_EQ(failed.action, std::nullopt);
  const auto install = build_install_failed_dialog(std::string(301, 'e'), "1.2.3", "Talvex", "1.0.0");
  EXPECT_EQ(install.title, "Couldn't install Talvex 1.2.3");
  EXPECT_EQ(install.message, std::string(300, 'e') + "\u2026\n\nTalvex keeps running 1.0.0. Try again with Check for Updates\u2026.");
  EXPECT_EQ(install.dismiss, "OK");
}

TEST_F(Updates, BackgroundChecksAt120SecondsThenHourly) {
  const std::uint64_t t0 = start_ms();
  run_loop_for(120s + 3600s + 3600s + 30s);
  std::lock_guard lock(updater->mutex_);
  EXPECT_EQ(updater->checks, (std::vector<std::uint64_t>{t0 + 120'000, t0 + 3'720'000, t0 + 7'320'000}));
  EXPECT_EQ(item->text(), "Check for Updates\u2026");
}

TEST_F(Updates, FoundInTheBackgroundInstallsAtTheFirstQuietPoll) {
  updater->offer = update("0.2.0");
  const std::uint64_t t0 = start_ms();
  // Active (idle 0 s) for the first three polls, quiet from the fourth on.
  UpdateLoop loop(app.app(), state);
  int polls = 0;
  run_update_loop(loop, [&](std::chrono::seconds d) {
    if (polls == 6) return false;
    app.clock().advance(d);
    if (d == UpdateLoop::kPoll && ++polls == 4) idle->set(300);
    return true;
  });
  std::lock_guard lock(updater->mutex_);
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"download 0.2.0", "install package 0.2.0", "restart"}));
  EXPECT_EQ(updater->install_times, (std::vector<std::uint64_t>{t0 + 120'000 + 4 * 30'000}));
  EXPECT_EQ(*recorded(), R"({"installed":"0.2.0"})");
  EXPECT_EQ(item->text(), "Installing Talvex 0.2.0…");
  EXPECT_TRUE(state->busy());
}

TEST_F(Updates, QuietInstallWaitsForIdleNoStreamAndNoVoice) {
  updater->offer = update("0.2.0");
  UpdateLoop loop(app.app(), state);
  loop.check_cycle();
  EXPECT_EQ(updater->taken_calls(), (std::vector<std::string>{"download 0.2.0"}));
  EXPECT_EQ(item->text(), "Install Talvex 0.2.0 and Restart\u2026");
  ASSERT_TRUE(pending() && pending()->package && pending()->install_when_quiet);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    double idle;
    bool streaming;
    std::int64_t keepawake_from_now_ms;
    bool installs;
  } cases[] = {
      {"active user", 299.9, false, 0, false},
      {"streaming", 400, true, 0, false},
      {"voice conversation", 400, false, 1, false},
      {"voice lease over", 400, false, 0, true},
      {"unknown idle time", nan, false, 0, true},
      {"negative idle time", -1, false, 0, true},
      {"idle 300 s", 300, false, -5000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state->store_pending(PendingUpdate{update("0.2.0"), "package 0.2.0", true});
    idle->set(c.idle);
    streaming = c.streaming;
    keepawake = static_cast<std::uint64_t>(static_cast<std::int64_t>(start_ms()) + c.keepawake_from_now_ms);
    loop.try_quiet_install();
    if (c.installs) {
      EXPECT_EQ(updater->taken_calls(), (std::vector<std::string>{"install package 0.2.0", "restart"}));
      ASSERT_TRUE(state->busy());
      state->end();
    } else {
      EXPECT_TRUE(updater->taken_calls().empty());
      EXPECT_TRUE(pending().has_value());
    }
  }
}

TEST_F(Updates, AVersionInstalledBeforeIsLeftToTheTray) {
  record_installed(R"({"installed":"1.2.3"})");
  updater->offer = update("1.2.3");
  idle->set(1000);
  log::Capture capture;
  run_loop_for(120s + 300s);
  EXPECT_TRUE(updater->taken_calls().empty());
  EXPECT_TRUE(capture.contains("updates: 1.2.3 was installed before and did not take; only the tray offers it"));
  EXPECT_EQ(item->text(), "Install Talvex 1.2.3 and Restart\u2026");
  ASSERT_TRUE(pending());
  EXPECT_FALSE(pending()->package);
  EXPECT_FALSE(pending()->install_when_quiet);

  // The tray still offers it, and downloads it then.
  alerts->script({Answer::Action});
  run_manual_update_check(app.app(), *state);
  ASSERT_EQ(alerts->shown().size(), 1u);
  EXPECT_EQ(alerts->shown()[0].title, "Talvex 1.2.3 is available");
  EXPECT_EQ(updater->taken_calls(), (std::vector<std::string>{"download 1.2.3", "install package 1.2.3", "restart"}));
}

TEST_F(Updates, RecordsThatAreNoMatchDoNotBlock) {
  for (const char* text : {"not json", "[\"1.2.3\"]", R"({"installed":123})", R"({"installed":"1.2.3 "})"}) {
    SCOPED_TRACE(text);
    record_installed(text);
    updater->offer = update("1.2.3");
    UpdateLoop loop(app.app(), state);
    (void)state->take_pending();
    loop.check_cycle();
    EXPECT_EQ(updater->taken_calls(), (std::vector<std::string>{"download 1.2.3"}));
  }
}

TEST_F(Updates, BackgroundFailuresOnlyLog) {
  log::Capture capture;
  UpdateLoop loop(app.app(), state);
  updater->check_error = "could not connect";
  loop.check_cycle();
  EXPECT_TRUE(capture.contains("updates: background check failed: could not connect"));
  EXPECT_EQ(item->text(), "Check for Updates\u2026");
  EXPECT_FALSE(state->busy());

  updater->check_error.reset();
  updater->offer = update("0.2.0");
  updater->download_error = "the package was refused: signature verification failed";
  loop.check_cycle();
  EXPECT_TRUE(capture.contains("updates: downloading 0.2.0 failed: the package was refused: signature verification failed"));
  ASSERT_TRUE(pending());
  EXPECT_FALSE(pending()->package);
  EXPECT_FALSE(pending()->install_when_quiet);
  idle->set(1000);
  loop.try_quiet_install();
  EXPECT_EQ(updater->taken_calls(), (std::vector<std::string>{"download 0.2.0"}));
  EXPECT_TRUE(alerts->shown().empty());
}

TEST_F(Updates, AFailedInstallIsOfferedAgainNotRetriedByItself) {
  log::Capture capture;
  updater->offer = update("0.2.0");
  updater->install_error = "cannot replace /opt/talvex: Permission denied";
  idle->set(1000);
  UpdateLoop loop(app.app(), state);
  loop.check_cycle();
  loop.try_quiet_install();
  EXPECT_TRUE(capture.contains("updates: installing 0.2.0 failed: cannot replace /opt/talvex: Permission denied"));
  EXPECT_EQ(item->text(), "Install Talvex 0.2.0 and Restart\u2026");
  ASSERT_TRUE(pending());
  EXPECT_FALSE(pending()->install_when_quiet);
  EXPECT_FALSE(state->busy());
  EXPECT_FALSE(recorded().has_value());
  (void)updater->taken_calls();
  loop.try_quiet_install();
  EXPECT_TRUE(updater->taken_calls().empty());
  EXPECT_TRUE(alerts->shown().empty());
}

// The algorithm as written: the next hourly check finds what was left
// pending without a package, downloads it and installs it when quiet.
TEST_F(Updates, TheNextHourlyCheckTakesUpWhatWasLeftPending) {
  for (const bool declined : {true, false}) {
    SCOPED_TRACE(declined ? "declined in the dialog" : "failed to install");
    (void)state->take_pending();
    std::filesystem::remove(*updates_state_path(app.app()));
    updater->offer = update("0.6.0");
    UpdateLoop loop(app.app(), state);
    idle->set(1000);
    if (declined) {
      run_manual_update_check(app.app(), *state);
    } else {
      updater->install_error = "disk full";
      loop.check_cycle();
      loop.try_quiet_install();
      updater->install_error.reset();
    }
    ASSERT_TRUE(pending());
    EXPECT_FALSE(pending()->install_when_quiet);
    (void)updater->taken_calls();
    // The hour ends with the check; the install comes at the next poll.
    for (int poll = 0; poll < 121; ++poll) loop.after_poll();
    EXPECT_EQ(updater->taken_calls(), (std::vector<std::string>{"download 0.6.0", "install package 0.6.0", "restart"}));
    state->end();
  }
}

TEST_F(Updates, ManualCheckDialogs) {
  const struct {
    const char* name;
    std::optional<std::string> check_error;
    std::optional<Update> offer;
    std::string title;
    std::string item_after;
  } cases[] = {
      {"up to date", std::nullopt, std::nullopt, "Talvex is up to date", "Check for Updates\u2026"},
      {"server down", "Couldn't connect to server", std::nullopt, "Couldn't check for updates", "Check for Updates\u2026"},
      {"declined", std::nullopt, update("9.0.0"), "Talvex 9.0.0 is available", "Install Talvex 9.0.0 and Restart\u2026"},
  };
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updater->check_error = c.check_error;
    updater->offer = c.offer;
    run_manual_update_check(app.app(), *state);
    const auto alerts_shown = alerts->shown();
    ASSERT_EQ(alerts_shown.size(), ++shown);
    EXPECT_EQ(alerts_shown.back().title, c.title);
    EXPECT_EQ(item->text(), c.item_after);
    EXPECT_TRUE(item->enabled());
    EXPECT_FALSE(state->busy());
    EXPECT_TRUE(updater->taken_calls().empty());
  }
  EXPECT_EQ(alerts->shown()[1].message, "Couldn't connect to server\n\nCheck the internet connection and try again.");
  // "Later" leaves it pending, for the tray and the next hourly check.
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->update.version, "9.0.0");
  EXPECT_FALSE(pending()->install_when_quiet);
}

TEST_F(Updates, ManualCheckAcceptedInstallsOrShowsTheFailure) {
  updater->offer = update("0.3.0");
  alerts->script({Answer::Action});
  run_manual_update_check(app.app(), *state);
  EXPECT_EQ(updater->taken_calls(), (std::vector<std::string>{"download 0.3.0", "install package 0.3.0", "restart"}));
  EXPECT_EQ(*recorded(), R"({"installed":"0.3.0"})");
  EXPECT_TRUE(state->busy());  // the process is restarting
  state->end();

  updater->download_error = "the package was refused: signature verification failed";
  alerts->script({Answer::Action, Answer::Dismiss});
  run_manual_update_check(app.app(), *state);
  const auto shown = alerts->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].title, "Couldn't install Talvex 0.3.0");
  EXPECT_EQ(shown[2].message,
            "the package was refused: signature verification failed\n\nTalvex keeps running " +
                app.app().context().version + ". Try again with Check for Updates\u2026.");
  EXPECT_EQ(updater->taken_calls(), (std::vector<std::string>{"download 0.3.0"}));
  EXPECT_EQ(item->text(), "Install Talvex 0.3.0 and Restart\u2026");
  EXPECT_FALSE(state->busy());
}

TEST_F(Updates, ManualCheckWithADownloadedUpdateAsksAtOnce) {
  state->store_pending(PendingUpdate{update("0.4.0", "Talvex 0.4.0"), "package 0.4.0", true});
  alerts->script({Answer::Action});
  run_manual_update_check(app.app(), *state);
  std::lock_guard lock(updater->mutex_);
  EXPECT_TRUE(updater->checks.empty());
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"install package 0.4.0", "restart"}));
  ASSERT_EQ(alerts->shown().size(), 1u);
  EXPECT_EQ(alerts->shown()[0].message.find("\n\n"), std::string::npos);
}

TEST_F(Updates, BusyFlagMakesTheManualCheckDoNothing) {
  ASSERT_TRUE(state->try_begin());
  run_manual_update_check(app.app(), *state);
  UpdateLoop loop(app.app(), state);
  loop.check_cycle();
  EXPECT_TRUE(alerts->shown().empty());
  {
    std::lock_guard lock(updater->mutex_);
    EXPECT_TRUE(updater->checks.empty());
  }
  EXPECT_EQ(item->text(), "Check for Updates\u2026");
  state->end();
}

TEST_F(Updates, AnAlertThatGoesAwayUnansweredCountsAsLater) {
  updater->offer = update("0.5.0");
  alerts->script({Answer::Never});
  run_manual_update_check(app.app(), *state);
  EXPECT_TRUE(updater->taken_calls().empty());
  EXPECT_FALSE(state->busy());
  // Once the loop has closed the alert cannot be scheduled.
  app.stop();
  log::Capture capture;
  EXPECT_FALSE(show_update_alert(app.app(), UpdateDialog{"t", "m", "OK", std::nullopt}));
  EXPECT_TRUE(capture.contains("updates: could not show the alert: "));
}

TEST_F(Updates, TheTrayItemStartsAManualCheck) {
  updater->offer.reset();
  ASSERT_TRUE(start_manual_update_check(app.app()));
  // The check runs on the blocking pool; its alert marks the end.
  while (alerts->shown().empty() || state->busy()) std::this_thread::yield();
  EXPECT_EQ(alerts->shown()[0].title, "Talvex is up to date");
}

TEST(UpdatesFromTheTray, TheMenuItemRunsTheCheckAndFollowsItsPhases) {
  test::ShellApp shell;
  auto tray = std::make_shared<platform::SimulatedTray>();
  TrayLinks tray_links_in;
  tray_links_in.tray = tray;
  install_tray_links(shell.app(), std::move(tray_links_in));
  auto updater = std::make_shared<FakeUpdater>(shell.clock());
  updater->offer = update("9.0.0");
  auto alerts = std::make_shared<platform::SimulatedAlerts>();
  UpdateLinks links;
  links.updater = updater;
  links.alerts = alerts;
  links.background = false;
  install_update_links(shell.app(), std::move(links));
  ASSERT_TRUE(shell.on_main([&]() -> Status {
                    TALVEX_TRY(setup_autostart(shell.app()));
                    return build_tray(shell.app());
                  }).ok());
  auto state = shell.app().try_state<UpdateState>();
  ASSERT_TRUE(state);

  shell.on_main([&] { EXPECT_TRUE(tray->click("check_updates")); });
  while (alerts->shown().empty() || state->busy()) std::this_thread::yield();
  shell.flush();
  EXPECT_EQ(alerts->shown()[0].title, "Talvex 9.0.0 is available");
  EXPECT_EQ(tray->entry("check_updates")->text, "Install Talvex 9.0.0 and Restart…");
  EXPECT_TRUE(tray->entry("check_updates")->enabled);
  EXPECT_TRUE(updater->taken_calls().empty());
}

}  // namespace
}  // namespace talvex::shell
