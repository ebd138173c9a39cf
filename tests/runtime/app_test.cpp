#include "runtime/app.h"

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/test_support.h"

namespace talvex::runtime {
namespace {

struct Counter {
  int value = 0;
};

Context test_context() {
  Context c;
  c.identifier = "com.example.test";
  c.data_root = std::filesystem::temp_directory_path() / "talvex-runtime-test";
  WindowRecord main;
  main.label = "main";
  main.url = "/desktop-bar";
  main.visible = false;
  c.windows.push_back(main);
  return c;
}

TEST(Builder, SecondStateOfOneTypeDuringAssemblyIsFatal) {
  Builder b;
  b.manage(std::make_shared<Counter>());
  EXPECT_THROW(b.manage(std::make_shared<Counter>()), std::logic_error);
}

TEST(App, AtRunTimeTheFirstStateIsKept) {
  Builder b;
  b.manage(std::make_shared<Counter>(Counter{1}));
  auto app = std::move(b.build(test_context())).value();
  EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app->try_state<Counter>()->value, 1);
  EXPECT_EQ(app->try_state<std::string>(), nullptr);
}

TEST(App, ReadyCreatesWindowsThenAssetHookThenSetupThenReadyEvent) {
  std::vector<std::string> order;
  Builder b;
  b.setup([&](App& app) -> Status {
    order.push_back(app.has_window("main") ? "setup(main exists)" : "setup(no main)");
    app.exit(0);
    return {};
  });
  auto context = test_context();
  context.asset_hook = [&](App& app) {
    const auto main = app.window("main");
    order.push_back(main && !main->visible ? "assets(main hidden)" : "assets(?)");
  };
  auto app = std::move(b.build(std::move(context))).value();
  const int code = app->run([&](App&, RunEvent& e) {
    if (e.kind == RunEventKind::Ready) order.push_back("ready");
    if (e.kind == RunEventKind::ExitRequested) order.push_back("exit-requested");
    if (e.kind == RunEventKind::Exit) order.push_back("exit");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"assets(main hidden)", "setup(main exists)", "ready", "exit-requested", "exit"}));
  EXPECT_FALSE(app->run_on_main_thread([] {}).ok());
}

TEST(App, WorkFromAnotherThreadHopsToTheMainThread) {
  Builder b;
  auto app = std::move(b.build(test_context())).value();
  std::thread::id ran_on;
  std::thread::id main_id;
  app->tasks().spawn([&] {
    EXPECT_FALSE(app->on_main_thread());
    auto s = app->run_on_main_thread_sync([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_TRUE(s.ok());
    app->exit(3);
  });
  main_id = std::this_thread::get_id();
  EXPECT_EQ(app->run(), 3);
  EXPECT_EQ(ran_on, main_id);
}

TEST(App, PreventedExitKeepsRunning) {
  Builder b;
  auto app = std::move(b.build(test_context())).value();
  int requests = 0;
  const int code = app->run([&](App& a, RunEvent& e) {
    if (e.kind == RunEventKind::Ready) a.exit(1);
    if (e.kind == RunEventKind::ExitRequested && ++requests == 1) {
      e.prevent_exit();
      a.exit(2);
    }
  });
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(code, 2);
}

TEST(App, UnknownCommandsAreAnsweredNotFound) {
  Builder b;
  b.invoke_handler([](Invocation&& inv) {
    if (inv.command != "known") return false;
    inv.resolver.resolve(nlohmann::json("yes"));
    return true;
  });
  auto app = std::move(b.build(test_context())).value();
  EXPECT_EQ(test::invoke(*app, "known").json, "\"yes\"");
  const auto missing = test::invoke(*app, "greet ");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"Command greet  not found\"");
}

TEST(App, OnlyOwnPagesMayCallCommands) {
  Builder b;
  int ran = 0;
  b.invoke_handler([&](Invocation&& inv) {
    ++ran;
    inv.resolver.resolve(nlohmann::json(nullptr));
    return true;
  });
  auto app = std::move(b.build(test_context())).value();
  const auto call_from = [&](const std::string& origin) {
    auto promise = std::make_shared<std::promise<Answer>>();
    Invocation inv;
    inv.command = "greet";
    inv.origin = origin;
    inv.resolver = Resolver([promise](Answer a) { promise->set_value(std::move(a)); });
    app->invoke(std::move(inv));
    return promise->get_future().get();
  };
  EXPECT_TRUE(call_from("talvex://localhost").ok);
  EXPECT_TRUE(call_from("").ok);
  const auto remote = call_from("https://evil.example");
  EXPECT_FALSE(remote.ok);
  EXPECT_EQ(remote.json, "\"Command greet is not allowed from https://evil.example\"");
  EXPECT_EQ(ran, 2);
}

TEST(Events, ListenersAndRecorderSeeEveryEmission) {
  EventBus bus;
  test::EventRecorder recorder(bus);
  std::vector<std::string> heard;
  const auto id = bus.listen("bar:show", [&](const Event& e) { heard.push_back(e.payload); });
  ASSERT_TRUE(bus.emit("bar:show", nlohmann::json{{"x", 1}}).ok());
  ASSERT_TRUE(bus.emit_to("main", "bar:hide", nlohmann::json()).ok());
  bus.unlisten(id);
  ASSERT_TRUE(bus.emit("bar:show", nlohmann::json(2)).ok());
  EXPECT_EQ(heard, (std::vector<std::string>{R"({"x":1})"}));
  const auto all = recorder.all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].target, std::optional<std::string>("main"));
  EXPECT_EQ(recorder.named("bar:show").size(), 2u);
}

TEST(Paths, RootOverridePutsEveryFolderUnderIt) {
  Paths p("com.quentar.talvex", std::filesystem::path("/r"));
  EXPECT_EQ(p.app_data_dir().value(), "/r/data");
  EXPECT_EQ(p.app_cache_dir().value(), "/r/cache");
  EXPECT_EQ(p.home_dir().value(), "/r/home");
}

TEST(App, RestartExitsThroughTheExitPathWithTheRestartCode) {
  Builder b;
  auto app = std::move(b.build(test_context())).value();
  std::vector<std::string> seen;
  const int code = app->run([&](App& a, RunEvent& e) {
    if (e.kind == RunEventKind::Ready) a.request_restart();
    if (e.kind == RunEventKind::Exit) seen.push_back("exit " + std::to_string(e.exit_code));
  });
  EXPECT_EQ(code, kRestartExitCode);
  EXPECT_TRUE(app->restart_requested());
  EXPECT_EQ(seen, (std::vector<std::string>{"exit 2147483647"}));
}

}  // namespace
}  // namespace talvex::runtime
