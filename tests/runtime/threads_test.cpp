// Which thread runs what: window calls reach the backend on the main thread,
// synchronous main-thread work always wakes its waiter, long-lived services
// never starve the commands, and throws stay on our side.

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/app.h"
#include "runtime/signals.h"
#include "runtime/test_support.h"

namespace talvex::runtime {
namespace {

using namespace std::chrono_literals;

Context context() {
  Context c;
  c.identifier = "com.example.threads-test";
  c.data_root = std::filesystem::temp_directory_path() / "talvex-threads-test";
  return c;
}

// A toolkit-like backend: window changes must come on the main thread, and
// it notes the thread each one came on.
class ToolkitBackend final : public Backend {
 public:
  explicit ToolkitBackend(std::vector<std::thread::id>& seen) : seen_(seen) {}
  void run(const std::function<void()>& drain, const std::function<bool()>& should_stop) override {
    inner_->run(drain, should_stop);
  }
  void wake() override { inner_->wake(); }
  void watch_termination_signals(std::function<void(int)> on_signal) override {
    inner_->watch_termination_signals(std::move(on_signal));
  }
  bool needs_main_thread() const override { return true; }
  Status window_changed(const WindowRecord&, WindowChange) override {
    seen_.push_back(std::this_thread::get_id());  // main thread only: no lock needed
    return {};
  }

 private:
  std::unique_ptr<Backend> inner_ = make_headless_backend();
  std::vector<std::thread::id>& seen_;
};

TEST(MainThread, WindowCallsFromAWorkerReachTheBackendOnTheMainThread) {
  std::vector<std::thread::id> seen;
  Builder b;
  b.backend(std::make_unique<ToolkitBackend>(seen));
  auto app = std::move(b.build(context())).value();
  Status from_worker = fail("not called");
  const int code = app->run([&](App& a, RunEvent& e) {
    if (e.kind != RunEventKind::Ready) return;
    a.tasks().spawn([&a, &from_worker] {
      WindowRecord record;
      record.label = "bar";
      Status s = a.create_window(record);
      if (s.ok()) s = a.set_visible("bar", true);
      if (s.ok()) s = a.set_size("bar", Size{760, 54});
      from_worker = s;
      a.exit(0);
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(from_worker.ok()) << from_worker.error();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& id : seen) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(app->window("bar")->visible);
}

TEST(MainThreadDeathTest, TheCheckFailsLoudlyOffTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto app = std::move(Builder().build(context())).value();
  app->assert_main_thread("a test");  // the building thread is the main thread
  EXPECT_DEATH(std::thread([&] { app->assert_main_thread("a window change"); }).join(),
               "a window change called off the main thread");
}

TEST(MainThread, SyncWorkThatThrowsAnswersItsErrorAndTheLoopGoesOn) {
  log::Capture quiet;
  auto app = std::move(Builder().build(context())).value();
  std::promise<std::vector<std::string>> outcome;
  const int code = app->run([&](App& a, RunEvent& e) {
    if (e.kind != RunEventKind::Ready) return;
    a.tasks().spawn([&a, &outcome] {
      std::vector<std::string> answers;
      auto thrown = a.run_on_main_thread_sync([] { throw std::runtime_error("window gone"); });
      answers.push_back(thrown.ok() ? "ok" : thrown.error());
      auto odd = a.run_on_main_thread_sync([] { throw 7; });
      answers.push_back(odd.ok() ? "ok" : odd.error());
      auto fine = a.run_on_main_thread_sync([] {});
      answers.push_back(fine.ok() ? "ok" : fine.error());
      outcome.set_value(answers);
      a.exit(4);
    });
  });
  EXPECT_EQ(code, 4);
  EXPECT_EQ(outcome.get_future().get(), (std::vector<std::string>{"window gone", "unknown exception", "ok"}));
}

TEST(MainThread, WorkAskedForOnceTheLoopHasClosedFailsAtOnce) {
  auto app = std::move(Builder().build(context())).value();
  std::string during_exit;
  const int code = app->run([&](App& a, RunEvent& e) {
    if (e.kind == RunEventKind::Ready) a.exit(0);
    if (e.kind != RunEventKind::Exit) return;
    // The exit handler runs after the loop has ended: a thread asking for
    // main-thread work now must not wait for it.
    std::thread([&] {
      auto s = a.run_on_main_thread_sync([] {});
      during_exit = s.ok() ? "ran" : s.error();
    }).join();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(during_exit, "the event loop is closed");
  Status after;
  std::thread([&] { after = app->run_on_main_thread_sync([] {}); }).join();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "the event loop is closed");
}

TEST(Services, FiveLongLoopsLeaveTheCommandsFree) {
  // Outlives the app: a loop may first run while the app is being torn down.
  std::atomic<int> started{0};
  Builder b;
  b.invoke_handler([](Invocation&& inv) {
    if (inv.command != "ping") return false;
    auto held = std::make_shared<Invocation>(std::move(inv));
    held->app->tasks().spawn([held] { held->resolver.resolve(nlohmann::json("pong")); });
    return true;
  });
  auto app = std::move(b.build(context())).value();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(app->services()
                    .start("loop-" + std::to_string(i),
                           [&started](ServiceContext& service) {
                             ++started;
                             while (service.wait_for(1h)) {
                             }
                           })
                    .ok());
  }
  EXPECT_EQ(test::invoke(*app, "ping").json, "\"pong\"");
  EXPECT_EQ(app->services().names().size(), 5u);
}

bool termination_blocked_here() {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
}

TEST(Signals, EveryRuntimeThreadLeavesTerminationToTheMainThread) {
  const bool blocked_before = termination_blocked_here();
  auto app = std::move(Builder().build(context())).value();
  std::promise<bool> service_blocked;
  ASSERT_TRUE(app->services()
                  .start("mask-probe", [&service_blocked](ServiceContext&) {
                    service_blocked.set_value(termination_blocked_here());
                  })
                  .ok());
  std::promise<bool> worker_blocked;
  app->tasks().spawn([&worker_blocked] { worker_blocked.set_value(termination_blocked_here()); });
  EXPECT_TRUE(worker_blocked.get_future().get());
  EXPECT_TRUE(Tasks::block_on(app->tasks().spawn_blocking(termination_blocked_here)));
  EXPECT_TRUE(service_blocked.get_future().get());
  // Only the threads started meanwhile: the starter's own mask is as it was.
  EXPECT_EQ(termination_blocked_here(), blocked_before);
  {
    const TerminationSignalsBlocked scoped;
    EXPECT_TRUE(termination_blocked_here());
  }
  EXPECT_EQ(termination_blocked_here(), blocked_before);
}

TEST(Isolation, AThrowingPluginAnswersItsErrorAndAThrowingListenerStopsNoOther) {
  log::Capture capture;
  struct Boom final : Plugin {
    std::string name() const override { return "boom"; }
    bool handle(const std::string&, Invocation&&, const PluginScopes&) override { throw 3; }
  };
  int later_listener = 0;
  Builder b;
  b.plugin(std::make_shared<Boom>())
      .on_window_event([](App&, const WindowEvent&) { throw std::runtime_error("listener broke"); })
      .on_window_event([&](App&, const WindowEvent&) { ++later_listener; });
  auto ctx = context();
  ctx.plugin_access = [](const PluginAccessRequest&) -> Result<PluginScopes> { return PluginScopes{}; };
  auto app = std::move(b.build(std::move(ctx))).value();

  const auto answer = test::invoke(*app, "plugin:boom|go");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"unknown exception\"");
  app->window_event(WindowEvent{"main", "focus", {}});
  EXPECT_EQ(later_listener, 1);
  EXPECT_TRUE(capture.contains("plugin boom failed on go: unknown exception"));
  EXPECT_TRUE(capture.contains("a focus listener failed: listener broke"));
}

TEST(EventBus, ManyEmitsKeepNothing) {
  EventBus bus;
  std::atomic<int> heard{0};
  bus.listen("tick", [&](const Event&) { ++heard; });
  const auto emit_many = [&] {
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(bus.emit("tick", nlohmann::json{{"n", i}}).ok());
  };
  emit_many();  // warm up allocator caches
  const auto before = mallinfo2().uordblks;
  emit_many();
  const auto after = mallinfo2().uordblks;
  EXPECT_EQ(heard.load(), 200000);
  // A bus that kept each event would hold several megabytes more by now.
  EXPECT_LT(after, before + 256 * 1024);
}

}  // namespace
}  // namespace talvex::runtime
