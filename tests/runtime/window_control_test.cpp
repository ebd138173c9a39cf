#include "runtime/window_control.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace talvex::runtime {
namespace {

// A backend that notes the thread each window change arrives on.
class ThreadNotingBackend final : public Backend {
 public:
  explicit ThreadNotingBackend(std::thread::id* last) : last_(last), inner_(make_headless_backend()) {}
  void run(const std::function<void()>& drain, const std::function<bool()>& stop) override { inner_->run(drain, stop); }
  void wake() override { inner_->wake(); }
  void watch_termination_signals(std::function<void(int)> on_signal) override {
    inner_->watch_termination_signals(std::move(on_signal));
  }
  bool needs_main_thread() const override { return true; }
  Status window_changed(const WindowRecord&, WindowChange) override {
    *last_ = std::this_thread::get_id();
    return {};
  }

 private:
  std::thread::id* last_;
  std::unique_ptr<Backend> inner_;
};

struct Loop {
  std::unique_ptr<App> app;
  std::thread thread;
  std::thread::id main_id;
  std::thread::id changed_on;

  Loop() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread = std::thread([this, &ready] {
      main_id = std::this_thread::get_id();
      Context c;
      c.identifier = "com.example.window-control-test";
      c.data_root = std::filesystem::temp_directory_path() / "talvex-window-control-test";
      WindowRecord w;
      w.label = "main";
      w.size = {100, 50};
      w.visible = false;
      w.position = Point{10, 20};
      c.windows.push_back(w);
      Builder b;
      b.backend(std::make_unique<ThreadNotingBackend>(&changed_on));
      app = std::move(b.build(std::move(c))).value();
      window_control(*app).set_monitor_source([]() -> Result<std::vector<Monitor>> {
        return std::vector<Monitor>{Monitor{{0, 0}, {2000, 1000}, 2}};
      });
      app->run([&ready](App&, RunEvent& e) {
        if (e.kind == RunEventKind::Ready) ready.set_value();
      });
    });
    started.wait();
  }
  ~Loop() { stop(); }
  void stop() {
    if (!thread.joinable()) return;
    app->exit(0);
    thread.join();
  }
};

TEST(WindowControl, CallsFromOtherThreadsRunOnTheLoop) {
  Loop loop;
  auto& windows = window_control(*loop.app);
  EXPECT_EQ(*windows.outer_position("main"), (PhysicalPosition{20, 40}));
  EXPECT_EQ(*windows.outer_size("main"), (PhysicalSize{200, 100}));
  EXPECT_EQ(*windows.scale_factor("main"), 2);
  ASSERT_TRUE(windows.set_physical_position("main", {300, 100}).ok());
  EXPECT_EQ(loop.changed_on, loop.main_id);
  EXPECT_DOUBLE_EQ(loop.app->window("main")->position->x, 150);
  EXPECT_EQ(windows.url("main").value(), "talvex://localhost/");

  std::promise<std::string> moved;
  windows.on_window_event("main", [&](const WindowEvent& e) { moved.set_value(e.kind); });
  ASSERT_TRUE(windows.set_position("main", {1, 2}).ok());
  EXPECT_EQ(moved.get_future().get(), "moved");

  loop.stop();
  const Status after = windows.show("main");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "the event loop is closed");
}

TEST(WindowControl, InjectedFailuresHitTheirWindowOnly) {
  Loop loop;
  auto& windows = window_control(*loop.app);
  windows.fail(WindowCall::IsVisible, "asleep", "main");
  EXPECT_EQ(windows.is_visible("main").error(), "asleep");
  EXPECT_EQ(windows.is_visible("other").error(), "window not found: other");
  windows.fail(WindowCall::IsVisible, std::nullopt, "main");
  EXPECT_TRUE(windows.is_visible("main").ok());
  windows.fail(WindowCall::Show, "no");
  EXPECT_EQ(windows.show("main").error(), "no");
  EXPECT_FALSE(*windows.is_visible("main"));
}

}  // namespace
}  // namespace talvex::runtime
