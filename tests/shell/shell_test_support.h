#pragma once
// A headless application whose loop runs on a thread of its own (the main
// thread), with simulated screens and activation installed, and a recorder
// of the events it sends. Test steps run on the loop through `on_main`.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "platform/activation.h"
#include "platform/screens.h"
#include "runtime/app.h"
#include "runtime/window_control.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/notifications.h"
#include "shell/bar_state.h"
#include "shell/links.h"
#include "shell/shell_platform.h"

namespace talvex::shell::test {

inline runtime::WindowRecord window(const std::string& label, bool visible = false) {
  runtime::WindowRecord w;
  w.label = label;
  w.url = "/desktop-bar";
  w.visible = visible;
  return w;
}

inline const std::vector<std::string>& recorded_event_names() {
  static const std::vector<std::string> names{"bar:notch-layout", "bar:dock-changed", "bar:show",    "bar:hide",
                                              "bar:cursor-position", "bar:privacy-mode", "island:mode",
                                              "bar:always-on-top-changed", "bar:hide-dock-icon-changed",
                                              "deep-link-auth", "system-woke", "hexarn-restarted",
                                              "hexarn-stream-interrupted"};
  return names;
}

// An island that records its calls.
class RecordingIsland final : public IslandLink {
 public:
  std::atomic<bool> is_active{false};
  bool active() const override { return is_active; }
  void toggle() override { note("toggle"); }
  void set_expanded(bool expanded) override { note(expanded ? "expand" : "collapse"); }
  void start(runtime::App&) override { note("start"); }
  std::atomic<bool> is_supported{false};
  std::atomic<bool> eyes{false};
  bool supported() const override { return is_supported; }
  void set_surface(runtime::App&, bool use_island) override { note(use_island ? "surface island" : "surface bar"); }
  void set_eyes(runtime::App&, bool on) override { note(on ? "eyes on" : "eyes off"); }
  bool eyes_choice(runtime::App&) const override { return eyes; }
  std::atomic<double> height{0};  // shown, while active
  double shown_height() const override { return is_active ? height.load() : 0; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class ShellApp {
 public:
  explicit ShellApp(std::vector<runtime::WindowRecord> windows = {window("main")},
                    std::vector<platform::Screen> screens = {platform::notched_builtin_screen()})
      : screens_(std::make_shared<platform::SimulatedScreens>(std::move(screens))),
        activation_(std::make_shared<platform::RecordedActivation>()),
        input_(std::make_shared<platform::SimulatedInput>()),
        notifications_(std::make_shared<platform::SimulatedNotifications>()),
        clock_(std::make_shared<platform::SimulatedClock>()),
        sleeper_(std::make_shared<platform::SimulatedSleeper>()),
        island_(std::make_shared<RecordingIsland>()) {
    bar_ui_flags().reset();
    store_moved_bar_position({});
    std::promise<void> ready;
    auto started = ready.get_future();
    loop_ = std::thread([this, windows = std::move(windows), &ready]() mutable {
      runtime::Context c;
      c.identifier = "com.example.talvex-shell-test";
      c.data_root = std::filesystem::temp_directory_path() / ("talvex-shell-test-" + std::to_string(::getpid()));
      c.windows = std::move(windows);
      app_ = std::move(runtime::Builder().build(std::move(c))).value();
      install_shell_platform(*app_,
                             ShellPlatform{screens_, activation_, input_, notifications_, clock_, sleeper_, {}});
      install_shell_links(*app_, ShellLinks{island_,
                                            [this](bool on) {
                                              std::lock_guard lock(mutex_);
                                              eye_.push_back(on);
                                            },
                                            [this](std::function<void()> work) -> Status {
                                              std::lock_guard lock(mutex_);
                                              if (refuse_threads_) return fail("no threads left");
                                              threads_.emplace_back(std::move(work));
                                              return {};
                                            }});
      for (const auto& name : recorded_event_names()) {
        app_->events().listen(name, [this](const runtime::Event& e) {
          std::lock_guard lock(mutex_);
          events_.push_back(e.name + " " + e.payload);
        });
      }
      app_->run([&ready](runtime::App&, runtime::RunEvent& e) {
        if (e.kind == runtime::RunEventKind::Ready) ready.set_value();
      });
    });
    started.wait();
  }

  ~ShellApp() {
    join_threads();
    stop();
    bar_ui_flags().reset();
  }

  // Ends the loop; the application stays for inspection.
  void stop() {
    if (!loop_.joinable()) return;
    app_->exit(0);
    loop_.join();
  }

  // Runs `work` on the main thread and answers its result; work the loop
  // posted before (window events) has run by then.
  template <typename F>
  auto on_main(F work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::move(work));
    auto answer = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    (void)app_->run_on_main_thread([shared] { (*shared)(); });
    R result = answer.get();
    // One more round so events posted by the work are delivered.
    flush();
    return result;
  }
  template <typename F>
    requires std::is_void_v<std::invoke_result_t<F>>
  void on_main(F work) {
    std::packaged_task<void()> task(std::move(work));
    auto answer = task.get_future();
    auto shared = std::make_shared<std::packaged_task<void()>>(std::move(task));
    (void)app_->run_on_main_thread([shared] { (*shared)(); });
    answer.get();
    flush();
  }

  void flush() {
    std::promise<void> done;
    auto f = done.get_future();
    if (app_->run_on_main_thread([&done] { done.set_value(); }).ok()) f.wait();
  }

  runtime::App& app() { return *app_; }
  runtime::WindowControl& windows() { return runtime::window_control(*app_); }
  platform::SimulatedScreens& screens() { return *screens_; }
  platform::RecordedActivation& activation() { return *activation_; }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  runtime::WindowRecord record(const std::string& label = "main") { return *app_->window(label); }

  platform::SimulatedInput& input() { return *input_; }
  platform::SimulatedNotifications& notifications() { return *notifications_; }
  platform::SimulatedClock& clock() { return *clock_; }
  platform::SimulatedSleeper& sleeper() { return *sleeper_; }
  RecordingIsland& island() { return *island_; }
  std::vector<bool> eye_awake() {
    std::lock_guard lock(mutex_);
    return eye_;
  }
  // Joins the threads the shell started (auto-hide attempts).
  void join_threads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    flush();
  }
  void refuse_threads() {
    std::lock_guard lock(mutex_);
    refuse_threads_ = true;
  }

 private:
  std::shared_ptr<platform::SimulatedScreens> screens_;
  std::shared_ptr<platform::RecordedActivation> activation_;
  std::unique_ptr<runtime::App> app_;
  std::shared_ptr<platform::SimulatedInput> input_;
  std::shared_ptr<platform::SimulatedNotifications> notifications_;
  std::shared_ptr<platform::SimulatedClock> clock_;
  std::shared_ptr<platform::SimulatedSleeper> sleeper_;
  std::shared_ptr<RecordingIsland> island_;
  std::thread loop_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<bool> eye_;
  std::vector<std::thread> threads_;
  bool refuse_threads_ = false;
};

}  // namespace talvex::shell::test
