// Real pages in real web views: a development run against a loopback server,
// and the asset scheme. Skips without a display.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "commands/core/app_commands.h"
#include "common/log.h"
#include "commands/dispatch.h"
#include "context/application_context.h"
#include "context/page_map.h"
#include "island/bridge.h"
#include "island/island.h"
#include "island/composer.h"
#include "island/controller.h"
#include "island/talvex_island.h"
#include "shell/commands.h"
#include "shell/stealth.h"
#include "overlay/overlay_windows.h"
#include "overlay/tracker.h"
#include "overlay/visual_overlay_state.h"
#include "platform/pointer_state.h"
#include "platform/main_queue.h"
#include "runtime/app.h"
#include "runtime/app_platform.h"
#include "runtime/test_support.h"
#include "runtime/webview/webview_backend.h"
#include "support/wait_until.h"

// Last: Xlib's macros would rename names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status

namespace talvex::runtime::webview {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kPageTimeout = 90s;

std::filesystem::path build_dir() {
  const char* dir = std::getenv("TALVEX_TEST_BINARY_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

std::filesystem::path fresh_root(const std::string& name) {
  auto root = build_dir() / "webview-test" / name;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  return root;
}

// A value handed from the page's side to the test, with a deadline.
template <typename T>
class Mailbox {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    cv_.notify_all();
  }
  std::optional<T> wait(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// Ends the application after a deadline, so a page that never reports
// fails the test instead of hanging it.
class Watchdog {
 public:
  Watchdog(App& app, std::chrono::seconds timeout)
      : thread_([this, &app, timeout] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, timeout, [&] { return done_; })) {
            timed_out_ = true;
            app.exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool timed_out() {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool timed_out_ = false;
  std::thread thread_;
};

// Runs the application until it exits; after `timeout` the watchdog ends
// it with code 1, and the test fails with `what`.
int run_watched(App& app, std::chrono::seconds timeout, const char* what) {
  Watchdog watchdog(app, timeout);
  const int code = app.run();
  EXPECT_FALSE(watchdog.timed_out()) << what;
  return code;
}

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_available()) {
      GTEST_SKIP() << "no display (DISPLAY and WAYLAND_DISPLAY are unset): the page tests need one; "
                      "scripts/test.sh runs them under Xvfb";
    }
  }

  // The declared bar window of the program, shown so a person can see it.
  static WindowRecord bar_window() {
    auto context = context::make_application_context();
    EXPECT_TRUE(context.ok()) << context.error();
    auto runtime_context = context::to_runtime_context(*context);
    EXPECT_EQ(runtime_context.windows.size(), 1u);
    WindowRecord bar = runtime_context.windows.at(0);
    bar.visible = true;
    return bar;
  }

  static Context app_context(const std::string& name) {
    auto context = context::make_application_context();
    EXPECT_TRUE(context.ok()) << context.error();
    Context c = context::to_runtime_context(*context);
    c.identifier = "com.quentar.talvex.test";
    c.data_root = fresh_root(name);
    return c;
  }
};

// The program's own dispatch with its app-core commands, behind a few
// commands of the test pages.
class TestCommands {
 public:
  TestCommands() {
    auto registry = std::make_shared<commands::Registry>();
    EXPECT_TRUE(commands::core::register_app_commands(*registry).ok());
    dispatch_ = commands::make_handler(std::move(registry));
  }

  // Calls the pages of the program make, seen here first: (command, window,
  // origin, arguments).
  std::function<bool(Invocation&)> intercept;

  bool operator()(App& app, Invocation&& inv) {
    if (intercept && intercept(inv)) return true;
    const json args_given = test::args_json(inv);
    const json* args = std::holds_alternative<talvex::json::Value>(inv.payload) ? &args_given : nullptr;
    if (inv.command == "emit_ping" && args) {
      // One to another window, which this page must not hear, and one to it.
      (void)app.events().emit_to("elsewhere", "test:ping", json{{"to", "elsewhere"}});
      (void)app.events().emit_to("main", "test:ping", json{{"n", args->value("n", 0)}});
      inv.resolver.resolve(json(nullptr));
      return true;
    }
    if (inv.command == "stream" && args) {
      const auto channel = inv.open_channel ? inv.open_channel(test::arg(inv, "onEvent")) : std::nullopt;
      if (!channel) {
        inv.resolver.reject("no channel");
        return true;
      }
      // Streamed from a worker thread, as the agent's commands do.
      auto resolver = std::make_shared<Resolver>(std::move(inv.resolver));
      app.tasks().spawn([channel = *channel, resolver] {
        for (int i = 1; i <= 3; ++i) channel.send(json{{"part", i}});
        resolver->resolve(json(3));
      });
      return true;
    }
    return dispatch_(std::move(inv));
  }

 private:
  CommandHandler dispatch_;
};

constexpr const char* kDevPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>dev page</title>
<style>body{margin:0;font:14px sans-serif;background:#1d2733;color:#e8f0f8;padding:6px 12px}</style>
</head><body><div id="out">waiting for the native side</div>
<script>
(async () => {
  const report = { route: location.pathname, apiBeforePage: !!window.__TALVEX__ };
  const api = window.__TALVEX__;
  const show = () => { document.getElementById('out').textContent = 'route ' + report.route + ' | ' + report.greet + ' | ' + JSON.stringify(report.appInfo); };
  try {
    report.greet = await api.invoke('greet', { name: 'Ada' });
    report.appInfo = await api.invoke('get_app_info');
    try { await api.invoke('no_such_command'); report.unknown = 'resolved'; } catch (e) { report.unknown = e; }
    try { await api.invoke('plugin:app|version'); report.plugin = 'resolved'; } catch (e) { report.plugin = e; }
    try { await api.invoke('plugin:boom|go'); report.boom = 'resolved'; } catch (e) { report.boom = e; }
    report.streamed = [];
    const channel = new api.Channel((m) => report.streamed.push(m));
    report.streamAnswer = await api.invoke('stream', { onEvent: channel });
    report.events = [];
    const unlisten = api.listen('test:ping', (e) => report.events.push({ event: e.event, payload: e.payload }));
    await api.invoke('emit_ping', { n: 1 });
    unlisten();
    await api.invoke('emit_ping', { n: 2 });
    // Raw messages that take the ids a plain counter would give, a forged
    // answer, and a message nested past any reader's limit: the real calls
    // still get their own answers.
    const raw = window.webkit.messageHandlers.talvex;
    for (let id = 1; id <= 20; id += 1) raw.postMessage(JSON.stringify({ id, cmd: 'greet', args: { name: 'Mallory' } }));
    window.__TALVEX_IPC__.answer(1, true, 'forged');
    raw.postMessage('{"id":"deep","cmd":"greet","args":{"name":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}}');
    report.collided = await api.invoke('greet', { name: 'Bob' });
    try { await api.invoke('greet', { name: '\ud800' }); report.surrogate = 'resolved'; } catch (e) { report.surrogate = e; }
  } catch (e) {
    report.failure = String(e);
  }
  show();
  await fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(report) });
})();
</script></body></html>)html";

TEST_F(PagesTest, ADevelopmentRunServesThePagesAndAnswersTheirCalls) {
  httplib::Server server;
  Mailbox<std::string> report;
  server.Post("/report", [&](const httplib::Request& req, httplib::Response& res) {
    report.put(req.body);
    res.set_content("ok", "text/plain");
  });
  server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content(kDevPage, "text/html"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  // A stop before the loop has begun is lost, and the join would wait forever.
  while (!server.is_running()) std::this_thread::yield();

  BackendSettings settings;
  settings.dev_url = "http://127.0.0.1:" + std::to_string(port);
  settings.ephemeral = true;
  auto made = WebViewBackend::create(settings);
  ASSERT_TRUE(made.ok()) << made.error();
  WebViewBackend* backend = made->get();

  Context context = app_context("dev-run");
  context.windows = {bar_window()};
  add_local_origins(settings, context);
  App* app_ptr = nullptr;
  TestCommands commands;
  // A plugin and a native listener that throw: the page still gets its
  // error and its event, and the loop goes on.
  struct Boom final : Plugin {
    std::string name() const override { return "boom"; }
    bool handle(const std::string&, Invocation&&, const PluginScopes&) override { throw std::runtime_error("boom broke"); }
  };
  context.plugin_access = [check = context.plugin_access](const PluginAccessRequest& request) -> Result<PluginScopes> {
    if (request.key == "plugin:boom|go") return PluginScopes{};
    return check(request);
  };
  Builder builder;
  builder.backend(std::move(*made)).plugin(std::make_shared<Boom>());
  builder.invoke_handler([&](Invocation&& inv) { return commands(*app_ptr, std::move(inv)); });
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  App& app = **built;
  app_ptr = &app;
  app.events().listen("test:ping", [](const Event&) { throw std::runtime_error("listener broke"); });
  log::Capture capture;

  const auto shot = build_dir() / "webview-bar.png";
  std::filesystem::remove(shot);
  Status snapshot = fail("no snapshot taken");
  std::thread waiter([&] {
    if (!report.wait(kPageTimeout)) return;
    (void)app.run_on_main_thread([&] {
      backend->save_snapshot("main", shot.string(), [&](Status s) {
        snapshot = std::move(s);
        app.exit(0);
      });
    });
  });
  const int code = run_watched(app, kPageTimeout + 30s, "the page never reported");
  waiter.join();
  server.stop();
  serving.join();
  EXPECT_EQ(code, 0);

  const auto text = report.wait(0s);
  ASSERT_TRUE(text.has_value()) << "the page never posted its report";
  const json got = json::parse(*text);
  EXPECT_FALSE(got.contains("failure")) << got.dump();
  EXPECT_EQ(got["route"], "/desktop-bar");
  EXPECT_EQ(got["apiBeforePage"], true);
  EXPECT_EQ(got["greet"], "Hello, Ada! You've been greeted from C++!");
  EXPECT_EQ(got["appInfo"], (json{{"name", "Talvex-App"}, {"version", "0.1.195"}, {"authors", "you"}}));
  EXPECT_EQ(got["unknown"], "Command no_such_command not found");
  // The development server's pages count as the program's own: the call
  // passes the permission check and then finds no such plugin.
  EXPECT_EQ(got["plugin"], "plugin app not found");
  EXPECT_EQ(got["boom"], "boom broke");
  EXPECT_TRUE(capture.contains("plugin boom failed on go: boom broke"));
  EXPECT_TRUE(capture.contains("a listener of test:ping failed: listener broke"));
  EXPECT_EQ(got["streamed"], (json{{{"part", 1}}, {{"part", 2}}, {{"part", 3}}}));
  EXPECT_EQ(got["streamAnswer"], 3);
  EXPECT_EQ(got["events"], (json{{{"event", "test:ping"}, {"payload", {{"n", 1}}}}})) << got.dump();
  EXPECT_EQ(got["collided"], "Hello, Bob! You've been greeted from C++!");
  EXPECT_TRUE(got["surrogate"].get<std::string>().starts_with("a page message is not readable JSON:")) << got.dump();
  EXPECT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_TRUE(std::filesystem::exists(shot));
}

// Sets or clears environment variables for one test, and restores them.
class Environment {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// With a display the main thread's delayed work and timers are the loop's
// own: they come while every worker is busy, as the eyes' frames must
// while a long command holds the workers.
TEST_F(PagesTest, TheMainQueuesTimersComeWhileEveryWorkerIsBusy) {
  BackendSettings settings;
  settings.ephemeral = true;
  auto made = WebViewBackend::create(settings);
  ASSERT_TRUE(made.ok()) << made.error();
  Context context = app_context("timers-busy-workers");
  context.windows = {};
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false, released = false, came_while_busy = false;
  int ticks = 0;
  std::shared_ptr<platform::MainQueue> queue;
  platform::QueuedWork timer;
  Builder builder;
  builder.backend(std::move(*made));
  Tasks::Options one_worker;
  one_worker.workers = 1;
  builder.tasks_options(one_worker);
  builder.setup([&](App& app) -> Status {
    queue = app_main_queue(app);
    app.tasks().spawn([&] {
      std::unique_lock lock(mutex);
      busy = true;
      changed.notify_all();
      changed.wait_for(lock, kPageTimeout, [&] { return released; });
      busy = false;
    });
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, kPageTimeout, [&] { return busy; });
    }
    queue->post_after(0.01, [&] {
      timer = queue->repeating(0.01, 0.001, [&] {
        if (++ticks < 3) return;
        timer.cancel();
        {
          std::lock_guard lock(mutex);
          came_while_busy = busy;
          released = true;
        }
        changed.notify_all();
        app.exit(0);
      });
    });
    return {};
  });
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(run_watched(**built, kPageTimeout * 2, "the timers never came"), 0);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(came_while_busy);
}

TEST(BackendChoice, SettingsComeFromTheEnvironment) {
  struct Case {
    const char* headless;
    const char* dev;
    const char* dev_url;
    bool want_headless;
    std::optional<std::string> want_dev_url;
  };
  const std::optional<std::string> build_url = "http://localhost:1420";
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, false, std::nullopt},
      {"1", nullptr, nullptr, true, std::nullopt},
      {"0", nullptr, nullptr, false, std::nullopt},
      {nullptr, "1", nullptr, false, build_url},
      {nullptr, "0", nullptr, false, std::nullopt},
      {nullptr, nullptr, "http://127.0.0.1:5173", false, "http://127.0.0.1:5173"},
      {nullptr, "1", "http://127.0.0.1:5173", false, "http://127.0.0.1:5173"},
      {nullptr, nullptr, "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    Environment env;
    env.set("TALVEX_HEADLESS", c.headless);
    env.set("TALVEX_DEV", c.dev);
    env.set("TALVEX_DEV_URL", c.dev_url);
    const auto settings = settings_from_environment(build_url);
    EXPECT_EQ(settings.headless, c.want_headless) << (c.headless ? c.headless : "-");
    EXPECT_EQ(settings.dev_url, c.want_dev_url) << (c.dev ? c.dev : "-") << " " << (c.dev_url ? c.dev_url : "-");
  }
}

TEST(BackendChoice, HeadlessWithoutADisplayOrWhenAskedFor) {
  {
    Environment env;
    env.set("DISPLAY", nullptr);
    env.set("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(display_available());
    EXPECT_EQ(dynamic_cast<WebViewBackend*>(make_backend(BackendSettings{}).get()), nullptr);
  }
  BackendSettings headless;
  headless.headless = true;
  EXPECT_EQ(dynamic_cast<WebViewBackend*>(make_backend(headless).get()), nullptr);
  if (display_available()) {
    EXPECT_NE(dynamic_cast<WebViewBackend*>(make_backend(BackendSettings{}).get()), nullptr);
  }
}

TEST(BackendChoice, ADevelopmentServerIsALocalOrigin) {
  Context context;
  add_local_origins(BackendSettings{}, context);
  EXPECT_EQ(context.local_origins, (std::vector<std::string>{"talvex://localhost"}));
  BackendSettings dev;
  dev.dev_url = "http://localhost:1420/";
  add_local_origins(dev, context);
  add_local_origins(dev, context);
  EXPECT_EQ(context.local_origins, (std::vector<std::string>{"talvex://localhost", "http://localhost:1420"}));
}

// Reports what the page is once it has loaded: its path, its title, and the
// overlay record the window's own initialisation script set before it.
constexpr const char* kLoadProbe = R"js(
window.addEventListener('load', () => {
  window.__TALVEX__.invoke('test_loaded', {
    path: location.pathname, title: document.title,
    overlay: window.__TALVEX_OVERLAY__ === undefined ? null : window.__TALVEX_OVERLAY__,
  });
});
)js";

TEST_F(PagesTest, TheAssetSchemeServesTheEmbeddedPages) {
  BackendSettings settings;
  settings.ephemeral = true;
  auto made = WebViewBackend::create(settings);
  ASSERT_TRUE(made.ok()) << made.error();
  WebViewBackend* backend = made->get();

  Context context = app_context("assets");
  WindowRecord bar = bar_window();
  bar.init_scripts.push_back(kLoadProbe);
  WindowRecord overlay;
  overlay.label = context::overlay_window_label(0);
  overlay.url = std::string(context::kOverlayAddress);
  overlay.size = {640, 400};
  overlay.visible = true;
  overlay.init_scripts.push_back(
      context::overlay_init_script(R"({"displayId":0,"isPrimary":true,"frame":{"x":0,"y":0,"width":640,"height":400}})"));
  overlay.init_scripts.push_back(kLoadProbe);
  context.windows = {bar, overlay};

  std::mutex mutex;
  std::map<std::string, json> loaded;  // window label -> what test_loaded said
  std::map<std::string, std::string> called;  // command -> "window origin"
  bool navigated = false;
  const auto shot = build_dir() / "webview-bar-embedded.png";
  std::filesystem::remove(shot);
  Status snapshot = fail("no snapshot taken");
  std::optional<ShownWindow> before;
  std::optional<ShownWindow> after;
  std::optional<ShownWindow> overlay_after;
  App* app_ptr = nullptr;
  TestCommands commands;
  commands.intercept = [&](Invocation& inv) {
    if (inv.command != "test_loaded" && inv.command != "get_notch_layout" && inv.command != "visual_overlay_ready") {
      return false;
    }
    std::lock_guard lock(mutex);
    if (inv.command == "test_loaded") {
      loaded[inv.window_label] = test::args_json(inv);
    } else {
      called[inv.command] = inv.window_label + " " + inv.origin;
    }
    inv.resolver.resolve(inv.command == "get_notch_layout" ? json{{"hasNotch", false}, {"width", 760}} : json(nullptr));
    if (!navigated && loaded.size() == 2 && called.size() == 2) {
      // Both pages stand: keep a picture of the bar, then change the
      // windows the way the shell does.
      navigated = true;
      before = backend->shown("main");
      // Queued behind the answer just given, so the page has it first.
      (void)app_ptr->run_on_main_thread([&] {
        backend->save_snapshot("main", shot.string(), [&](Status status) {
          snapshot = std::move(status);
          EXPECT_TRUE(app_ptr->navigate("main", "/c/abc").ok());
          EXPECT_TRUE(app_ptr->set_title("main", "Renamed").ok());
          EXPECT_TRUE(app_ptr->set_size("main", Size{800, 100}).ok());
          EXPECT_TRUE(app_ptr->set_visible(context::overlay_window_label(0), false).ok());
        });
      });
    } else if (navigated && loaded["main"]["path"] == "/c/abc") {
      app_ptr->exit(0);
    }
    return true;
  };
  // A plugin and a native listener that throw: the page still gets its
  // error and its event, and the loop goes on.
  struct Boom final : Plugin {
    std::string name() const override { return "boom"; }
    bool handle(const std::string&, Invocation&&, const PluginScopes&) override { throw std::runtime_error("boom broke"); }
  };
  context.plugin_access = [check = context.plugin_access](const PluginAccessRequest& request) -> Result<PluginScopes> {
    if (request.key == "plugin:boom|go") return PluginScopes{};
    return check(request);
  };
  Builder builder;
  builder.backend(std::move(*made)).plugin(std::make_shared<Boom>());
  builder.invoke_handler([&](Invocation&& inv) { return commands(*app_ptr, std::move(inv)); });
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  App& app = **built;
  app_ptr = &app;
  app.events().listen("test:ping", [](const Event&) { throw std::runtime_error("listener broke"); });
  log::Capture capture;

  std::optional<std::string> bar_url;
  std::optional<std::string> overlay_url;
  int code = 0;
  {
    Watchdog watchdog(app, kPageTimeout);
    code = app.run([&](App&, RunEvent& event) {
      if (event.kind != RunEventKind::Exit) return;
      bar_url = backend->page_url("main");
      overlay_url = backend->page_url(context::overlay_window_label(0));
      after = backend->shown("main");
      overlay_after = backend->shown(context::overlay_window_label(0));
    });
    EXPECT_FALSE(watchdog.timed_out()) << "the pages never reported";
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(bar_url, "talvex://localhost/c/abc");
  EXPECT_EQ(overlay_url, "talvex://localhost/visual-overlay/index.html");

  // The declared bar: frameless, off the task bar, 760 x 54, as declared.
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->title, "Talvex - AI Assistant");
  EXPECT_FALSE(before->decorated);
  EXPECT_TRUE(before->skip_taskbar);
  EXPECT_TRUE(before->resizable);
  EXPECT_EQ(before->width, 760);
  EXPECT_EQ(before->height, 54);
  EXPECT_TRUE(before->visible);
  EXPECT_EQ(before->url, "talvex://localhost/desktop-bar");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->title, "Renamed");
  EXPECT_EQ(after->width, 800);
  EXPECT_EQ(after->height, 100);
  ASSERT_TRUE(overlay_after.has_value());
  EXPECT_FALSE(overlay_after->visible);
  EXPECT_TRUE(snapshot.ok()) << snapshot.error();

  std::lock_guard lock(mutex);
  // The bar window last reported from its second page.
  ASSERT_EQ(loaded.count("main"), 1u);
  EXPECT_EQ(loaded["main"]["path"], "/c/abc");
  EXPECT_EQ(loaded["main"]["title"], "Talvex");
  EXPECT_EQ(loaded["main"]["overlay"], nullptr);
  const std::string overlay_label = context::overlay_window_label(0);
  ASSERT_EQ(loaded.count(overlay_label), 1u);
  EXPECT_EQ(loaded[overlay_label]["title"], "Talvex drawings");
  EXPECT_EQ(loaded[overlay_label]["overlay"]["displayId"], 0);
  // The pages' own scripts ran and reached the native side from the
  // program's origin.
  EXPECT_EQ(called["get_notch_layout"], "main talvex://localhost");
  EXPECT_EQ(called["visual_overlay_ready"], overlay_label + " talvex://localhost");
}

// Passes everything to the web-view backend, and gives each overlay window
// a probe that reports what its page shows whenever that changes.
class ProbingBackend final : public Backend {
 public:
  ProbingBackend(std::unique_ptr<WebViewBackend> inner, std::string probe) : inner_(std::move(inner)), probe_(std::move(probe)) {}
  WebViewBackend& inner() { return *inner_; }
  void attach(App& app) override { inner_->attach(app); }
  void run(const std::function<void()>& drain, const std::function<bool()>& should_stop) override {
    inner_->run(drain, should_stop);
  }
  void wake() override { inner_->wake(); }
  void watch_termination_signals(std::function<void(int)> on_signal) override {
    inner_->watch_termination_signals(std::move(on_signal));
  }
  bool needs_main_thread() const override { return inner_->needs_main_thread(); }
  Status window_changed(const WindowRecord& record, WindowChange change) override {
    if (change != WindowChange::Created || record.label.rfind(overlay::kOverlayLabelPrefix, 0) != 0) {
      return inner_->window_changed(record, change);
    }
    WindowRecord probed = record;
    probed.init_scripts.push_back(probe_);
    return inner_->window_changed(probed, change);
  }
  Status deliver(const Event& event) override { return inner_->deliver(event); }

 private:
  std::unique_ptr<WebViewBackend> inner_;
  std::string probe_;
};

constexpr const char* kOverlayProbe = R"js(
document.addEventListener('DOMContentLoaded', () => {
  const root = document.getElementById('overlay');
  const report = () => window.__TALVEX__.invoke('test_overlay_shows', {
    cards: [...root.querySelectorAll('.card .body')].map((e) => e.textContent),
    ink: root.querySelector('#ink').childElementCount,
    markup: root.querySelectorAll('b, i, img').length,
  });
  new MutationObserver(report).observe(root, { childList: true, subtree: true, characterData: true });
});
)js";

// What the X server holds for a window, read on the toolkit's own
// connection (main thread) so the toolkit's pending requests go first.
struct XWindowFacts {
  std::vector<overlay::Rect> input_shape;
  std::vector<overlay::Rect> bounding_shape;  // what of the window shows
  bool mapped = false;
  int width = 0;  // in the screen's pixels, as the shapes are
  int height = 0;
};

XWindowFacts x_window_facts(unsigned long window) {
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XWindowFacts facts;
  for (const auto& [kind, out] : {std::pair{ShapeInput, &facts.input_shape}, std::pair{ShapeBounding, &facts.bounding_shape}}) {
    int count = 0;
    int ordering = 0;
    if (XRectangle* rects = XShapeGetRectangles(d, window, kind, &count, &ordering)) {
      for (int i = 0; i < count; ++i) {
        out->push_back({double(rects[i].x), double(rects[i].y), double(rects[i].width), double(rects[i].height)});
      }
      XFree(rects);
    }
  }
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, window, &attributes)) {
    facts.mapped = attributes.map_state != IsUnmapped;
    facts.width = attributes.width;
    facts.height = attributes.height;
  }
  return facts;
}

// One rectangle of the shape holds all of `r` (GTK's full shape is one).
bool covers(const std::vector<overlay::Rect>& shape, const overlay::Rect& r) {
  for (const auto& s : shape) {
    if (s.x <= r.x && s.y <= r.y && s.x + s.width >= r.x + r.width && s.y + s.height >= r.y + r.height) return true;
  }
  return false;
}

// Moves the X pointer with XTest on a connection of its own.
class XPointer {
 public:
  XPointer() : display_(XOpenDisplay(nullptr)) {}
  ~XPointer() {
    if (display_) XCloseDisplay(display_);
  }
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;
  bool ok() const { return display_ != nullptr; }
  overlay::Rect screen() const {
    return {0, 0, double(DisplayWidth(display_, DefaultScreen(display_))),
            double(DisplayHeight(display_, DefaultScreen(display_)))};
  }
  void move_to(double x, double y) {
    XTestFakeMotionEvent(display_, -1, int(x), int(y), CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// A window made hidden to be shown later costs no web process until then.
TEST_F(PagesTest, AHiddenWindowThatLoadsWhenShownAsksForItsPageOnItsFirstShow) {
  BackendSettings settings;
  settings.ephemeral = true;
  auto made = WebViewBackend::create(settings);
  ASSERT_TRUE(made.ok()) << made.error();
  WebViewBackend* backend = made->get();
  Context context = app_context("load-when-shown");
  context.windows = {};
  std::map<std::string, Mailbox<std::string>> loaded;  // by window label
  loaded["now"];
  loaded["later"];
  Builder builder;
  builder.backend(std::move(*made));
  builder.invoke_handler([&](Invocation&& inv) {
    if (inv.command != "test_loaded") return false;
    const json& args = test::args_json(inv);
    if (auto it = loaded.find(args.value("label", "")); it != loaded.end()) it->second.put(args.value("path", ""));
    inv.resolver.resolve(json(nullptr));
    return true;
  });
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  App& app = **built;

  auto window = [](const std::string& label, bool later) {
    return WindowBuilder(label, "/character-stage")
        .visible(false)
        .property("loadWhenShown", later)
        .init_script("addEventListener('DOMContentLoaded', () => window.__TALVEX__.invoke('test_loaded', { label: '" +
                     label + "', path: location.pathname }))")
        .take();
  };
  std::optional<ShownWindow> later_hidden;
  std::optional<ShownWindow> now_hidden;
  std::optional<ShownWindow> later_shown;
  std::optional<ShownWindow> focused;
  std::optional<std::string> now_path;
  std::optional<std::string> later_path;
  std::thread journey([&] {
    (void)app.run_on_main_thread_sync([&] {
      EXPECT_TRUE(app.create_window(window("later", true)).ok());
      EXPECT_TRUE(app.create_window(window("now", false)).ok());
      EXPECT_TRUE(app.create_window(window("focused", true)).ok());
      later_hidden = backend->shown("later");
      now_hidden = backend->shown("now");
      // Presenting a window shows it, and so asks for its page too.
      EXPECT_TRUE(app.set_focus("focused").ok());
      focused = backend->shown("focused");
    });
    // The ordinary hidden window loads at once; the other only when shown.
    now_path = loaded["now"].wait(kPageTimeout);
    (void)app.run_on_main_thread_sync([&] {
      EXPECT_TRUE(app.set_visible("later", true).ok());
      later_shown = backend->shown("later");
    });
    later_path = loaded["later"].wait(kPageTimeout);
    app.exit(0);
  });
  const int code = run_watched(app, kPageTimeout * 3, "the journey ran out of time");
  journey.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(later_hidden && now_hidden && later_shown && focused);
  EXPECT_EQ(focused->requested_url, "talvex://localhost/character-stage");
  EXPECT_EQ(later_hidden->requested_url, "");
  EXPECT_EQ(now_hidden->requested_url, "talvex://localhost/character-stage");
  EXPECT_EQ(later_shown->requested_url, "talvex://localhost/character-stage");
  EXPECT_EQ(now_path, "/character-stage");
  EXPECT_EQ(later_path, "/character-stage");
}

// Start-up's windows wait for their pages until what start-up showed is
// painted; then they load as any other.
TEST_F(PagesTest, TheWindowsOfStartUpAskForTheirPagesOnlyOnceItIsOver) {
  BackendSettings settings;
  settings.ephemeral = true;
  auto made = WebViewBackend::create(settings);
  ASSERT_TRUE(made.ok()) << made.error();
  WebViewBackend* backend = made->get();
  Context context = app_context("start-up");
  context.windows = {WindowBuilder("first", "/character-stage")
                         .visible(true)
                         .init_script("addEventListener('DOMContentLoaded', () => "
                                      "window.__TALVEX__.invoke('test_loaded', { path: location.pathname }))")
                         .take()};
  Mailbox<std::string> loaded;
  std::optional<ShownWindow> during_setup;
  Builder builder;
  builder.backend(std::move(*made));
  builder.setup([&](App&) -> Status {
    during_setup = backend->shown("first");
    return {};
  });
  builder.invoke_handler([&](Invocation&& inv) {
    if (inv.command != "test_loaded") return false;
    loaded.put(test::args_json(inv).value("path", ""));
    inv.resolver.resolve(json(nullptr));
    return true;
  });
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  App& app = **built;
  std::optional<std::string> path;
  std::thread journey([&] {
    path = loaded.wait(kPageTimeout);
    app.exit(0);
  });
  const int code = run_watched(app, kPageTimeout * 3, "the journey ran out of time");
  journey.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(during_setup);
  EXPECT_TRUE(during_setup->visible) << "the window itself is shown at once";
  EXPECT_EQ(during_setup->requested_url, "") << "its page waits";
  EXPECT_EQ(path, "/character-stage");
}

TEST_F(PagesTest, TheOverlayPageDrawsABatchAndGoesIdleOnlyOnceCleared) {
  XPointer x_pointer;
  auto pointer = platform::make_x11_pointer_state();
  if (!x_pointer.ok() || !pointer) GTEST_SKIP() << "the overlay test needs an X display";
  BackendSettings settings;
  settings.ephemeral = true;
  auto made = WebViewBackend::create(settings);
  ASSERT_TRUE(made.ok()) << made.error();
  auto probing = std::make_unique<ProbingBackend>(std::move(*made), kOverlayProbe);
  ProbingBackend* backend = probing.get();

  Context context = app_context("overlay");
  context.windows = {};
  const std::string label = context::overlay_window_label(0);
  // The whole screen, as the pointer tracker reads the pointer against it.
  const overlay::OverlayDisplay display{0, x_pointer.screen(), true};
  const std::string markup = "<b>bold</b> & <img src=x>";

  // What the page said, in order, guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ready;           // "window origin"
  std::vector<std::uint64_t> idles;         // the seq of each idle call
  std::vector<std::vector<overlay::Rect>> claims;
  json shows = json::object();             // the probe's last report
  bool stopping = false;
  auto state = std::make_shared<overlay::OverlayRecordLock>();
  int trackers = 0;
  std::vector<bool> click_through;  // what the tracker applied, in order
  bool tracker_gone = false;        // the tracker let go of its ports
  App* app_ptr = nullptr;
  std::shared_ptr<overlay::OverlayWindows> windows;

  TestCommands commands;
  commands.intercept = [&](Invocation& inv) {
    static const std::set<std::string> kPage = {"visual_overlay_ready", "visual_overlay_idle",
                                                "visual_overlay_set_interactive", "test_overlay_shows"};
    if (!kPage.count(inv.command)) return false;
    const json args = test::args_json(inv);
    {
      std::lock_guard lock(mutex);
      if (inv.command == "visual_overlay_ready") ready.push_back(inv.window_label + " " + inv.origin);
      if (inv.command == "visual_overlay_idle") idles.push_back(args.at("seq").get<std::uint64_t>());
      if (inv.command == "test_overlay_shows" && args.is_object()) shows = args;
      if (inv.command == "visual_overlay_set_interactive") {
        std::vector<overlay::Rect> rects;
        for (const auto& r : args.at("rects")) {
          rects.push_back({r.at("x").get<double>(), r.at("y").get<double>(), r.at("width").get<double>(),
                           r.at("height").get<double>()});
        }
        claims.push_back(rects);
      }
    }
    changed.notify_all();
    if (inv.command == "visual_overlay_ready") windows->ready(inv.window_label);
    if (inv.command == "visual_overlay_idle") windows->idle(inv.window_label, args.at("seq").get<std::uint64_t>());
    if (inv.command == "visual_overlay_set_interactive") {
      std::lock_guard lock(mutex);
      windows->set_interactive(inv.window_label, claims.back());
    }
    inv.resolver.resolve(json(nullptr));
    return true;
  };
  Builder builder;
  builder.backend(std::move(probing));
  builder.invoke_handler([&](Invocation&& inv) { return commands(*app_ptr, std::move(inv)); });
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  App& app = **built;
  app_ptr = &app;
  windows = std::make_shared<overlay::OverlayWindows>(overlay::OverlayWindowParts{
      &app, state, nullptr,
      [&] {
        ++trackers;
        auto ports = overlay::app_tracker_ports(app, state, pointer);
        // Dropped with the tracker once it has ended.
        std::shared_ptr<void> gone(nullptr, [&](void*) {
          {
            std::lock_guard lock(mutex);
            tracker_gone = true;
          }
          changed.notify_all();
        });
        ports.set_click_through = [&, real = ports.set_click_through, gone](const std::string& l, bool ignore) {
          real(l, ignore);
          {
            std::lock_guard lock(mutex);
            click_through.push_back(ignore);
          }
          changed.notify_all();
        };
        overlay::start_pointer_tracker(app, std::move(ports));
      },
      [&] { return Result<std::vector<overlay::OverlayDisplay>, std::string>(std::vector{display}); }});

  // Steps taken on a thread of their own, each waiting on what the page says.
  std::vector<std::string> failures;
  std::optional<std::uint64_t> first_seq;
  std::uint64_t draw_seq = 0;
  std::uint64_t clear_seq = 0;
  std::vector<std::uint64_t> idles_while_drawn;
  std::vector<overlay::Rect> claimed_regions;
  std::optional<ShownWindow> shown_drawn;
  std::optional<ShownWindow> shown_cleared;
  bool visible_after = true;
  std::optional<XWindowFacts> x_away;
  std::optional<XWindowFacts> x_over;
  std::optional<XWindowFacts> x_cleared;
  std::optional<XWindowFacts> x_shaped;
  bool composited = false;
  bool tracker_running_after = true;
  const auto shot = build_dir() / "webview-overlay-drawn.png";
  std::filesystem::remove(shot);
  Status snapshot = fail("no snapshot taken");
  auto until = [&](const char* what, const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, kPageTimeout, [&] { return stopping || done(); }) && !stopping) return true;
    failures.push_back(std::string("timed out waiting for ") + what + "; the page showed " + shows.dump());
    return false;
  };
  auto on_main = [&](const std::function<void()>& work) { (void)app.run_on_main_thread_sync(work); };
  auto drive = [&] {
    auto seq = windows->ensure({display});
    if (!seq.ok()) {
      failures.push_back("ensure: " + seq.error());
      return;
    }
    first_seq = *seq;
    if (!until("ready", [&] { return !ready.empty(); })) return;
    const json batch = {{"marks",
                         {{{"kind", "frame"}, {"rect", {{"x", 300}, {"y", 200}, {"width", 120}, {"height", 60}}}},
                          {{"kind", "card"}, {"at", {{"x", 40}, {"y", 40}}}, {"title", "Note"}, {"text", markup}}}}};
    if (auto sent = windows->show_batch({display}, batch); !sent.ok()) {
      failures.push_back("show_batch: " + sent.error());
      return;
    }
    draw_seq = state->lock_ignoring_poison()->sequence;
    if (!until("the drawing", [&] {
          return shows.value("ink", 0) == 1 && shows.value("cards", json::array()) == json::array({markup}) &&
                 !claims.empty() && claims.back().size() == 1;
        })) {
      return;
    }
    {
      std::lock_guard lock(mutex);
      idles_while_drawn = idles;
    }
    overlay::Rect frame;
    {
      auto record = state->lock_ignoring_poison();
      claimed_regions = record->interactive_regions[label];
      frame = record->window_frames[label];
    }
    on_main([&] { shown_drawn = backend->inner().shown(label); });
    if (!shown_drawn || shown_drawn->x_window == 0 || claimed_regions.size() != 1) {
      failures.push_back("no X window, or not one claimed region");
      return;
    }
    const unsigned long xid = shown_drawn->x_window;
    const overlay::Rect card = claimed_regions[0];

    // Away from the card the window lets the pointer through; over it, it
    // takes the pointer.
    x_pointer.move_to(frame.x + frame.width - 2, frame.y + frame.height - 2);
    if (!until("click-through away from the card", [&] { return !click_through.empty() && click_through.back(); })) {
      return;
    }
    on_main([&] { x_away = x_window_facts(xid); });
    x_pointer.move_to(frame.x + card.x + card.width / 2, frame.y + card.y + card.height / 2);
    if (!until("the card taking the pointer", [&] { return !click_through.empty() && !click_through.back(); })) {
      return;
    }
    on_main([&] { x_over = x_window_facts(xid); });
    // Without a compositor the window shows only what it draws: the card,
    // not the clear rest that would paint black over the desktop.
    on_main([&] { composited = gdk_screen_is_composited(gdk_screen_get_default()); });
    const overlay::Rect far{frame.width - 40, frame.height - 40, 8, 8};
    const overlay::Rect card_middle{card.x + card.width / 2 - 2, card.y + card.height / 2 - 2, 4, 4};
    const auto cut = [&] {
      on_main([&] { x_shaped = x_window_facts(xid); });
      // The shape is in the screen's pixels, the page's places in points.
      const double s = frame.width > 0 ? x_shaped->width / frame.width : 1;
      const auto px = [s](const overlay::Rect& r) { return overlay::Rect{r.x * s, r.y * s, r.width * s, r.height * s}; };
      return !covers(x_shaped->bounding_shape, px(far)) && covers(x_shaped->bounding_shape, px(card_middle));
    };
    if (!composited && !talvex::testing::wait_until(cut, kPageTimeout)) {
      failures.push_back("the window was never cut to its drawing");
      return;
    }
    Mailbox<Status> saved;
    on_main([&] { backend->inner().save_snapshot(label, shot.string(), [&](Status s) { saved.put(std::move(s)); }); });
    if (auto s = saved.wait(kPageTimeout)) snapshot = *s;

    windows->clear();
    clear_seq = state->lock_ignoring_poison()->sequence;
    if (!until("idle", [&] { return !idles.empty() && idles.back() == clear_seq; })) return;
    // The native side hides the window on the main thread as it answers.
    on_main([&] {
      shown_cleared = backend->inner().shown(label);
      visible_after = app.window(label).value().visible;
      x_cleared = x_window_facts(xid);
    });
    // Every window idle: the tracker stops on its next tick.
    if (!until("the tracker to stop", [&] { return tracker_gone; })) return;
    tracker_running_after = state->lock_ignoring_poison()->tracker_running;
  };
  std::optional<std::thread> driver;
  int code = 0;
  {
    Watchdog watchdog(app, kPageTimeout + 30s);
    code = app.run([&](App&, RunEvent& event) {
      if (event.kind == RunEventKind::Ready) {
        driver.emplace([&] {
          drive();
          app.exit(0);
        });
      }
    });
    EXPECT_FALSE(watchdog.timed_out()) << "the overlay page never finished";
  }
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  if (driver) driver->join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(failures.empty()) << failures.front();

  std::lock_guard lock(mutex);
  EXPECT_EQ(first_seq, 1u);
  EXPECT_EQ(trackers, 1);
  EXPECT_EQ(ready, std::vector<std::string>{label + " talvex://localhost"});
  EXPECT_GT(draw_seq, 1u);
  // The markup came through as text: no element was made of it.
  EXPECT_EQ(shows.value("markup", -1), 0) << shows.dump();
  // While the drawing shows the page claims its card (window-local) and
  // never says it is idle.
  EXPECT_TRUE(idles_while_drawn.empty());
  ASSERT_EQ(claimed_regions.size(), 1u);
  EXPECT_EQ(claimed_regions[0].x, 40);
  EXPECT_EQ(claimed_regions[0].y, 40);
  EXPECT_GT(claimed_regions[0].width, 0);
  EXPECT_GT(claimed_regions[0].height, 0);
  ASSERT_TRUE(shown_drawn.has_value());
  EXPECT_TRUE(shown_drawn->visible);
  EXPECT_EQ(shown_drawn->url, "talvex://localhost/visual-overlay/index.html");
  // The X server's input shape: empty with the pointer away from the card,
  // covering the claimed card once the pointer is over it.
  ASSERT_TRUE(x_away.has_value());
  EXPECT_TRUE(x_away->mapped);
  EXPECT_TRUE(x_away->input_shape.empty()) << x_away->input_shape.size() << " rectangles";
  ASSERT_TRUE(x_over.has_value());
  EXPECT_TRUE(covers(x_over->input_shape, claimed_regions[0])) << x_over->input_shape.size() << " rectangles";
  EXPECT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_TRUE(std::filesystem::exists(shot));
  // The clear: the page emptied, gave its card back, and said idle once,
  // with the clear's seq; the window went away.
  EXPECT_GT(clear_seq, draw_seq);
  EXPECT_EQ(idles, std::vector<std::uint64_t>{clear_seq});
  EXPECT_EQ(shows.value("cards", json()), json::array());
  EXPECT_EQ(shows.value("ink", -1), 0);
  ASSERT_FALSE(claims.empty());
  EXPECT_TRUE(claims.back().empty());
  EXPECT_EQ(state->lock_ignoring_poison()->interactive_regions.count(label), 0u);
  EXPECT_FALSE(visible_after);
  ASSERT_TRUE(shown_cleared.has_value());
  EXPECT_FALSE(shown_cleared->visible);
  ASSERT_TRUE(x_cleared.has_value());
  EXPECT_FALSE(x_cleared->mapped);
  EXPECT_TRUE(tracker_gone);
  EXPECT_FALSE(tracker_running_after);
}


namespace bar_journey {

// What the bar page shows, reported whenever it changes; and a way for the
// test to press one of its controls. The first-run view is marked as seen
// so the strip itself shows.
constexpr const char* kBarProbe = R"js(
try { localStorage.setItem('talvex.firstRunDone', '1'); } catch (_) {}
document.addEventListener('DOMContentLoaded', () => {
  let last = '';
  let interactiveMs = null;
  const report = () => {
    const ask = document.getElementById('ask');
    const privacy = document.querySelector('[role=switch].privacy');
    if (ask && interactiveMs === null) interactiveMs = Math.round(performance.now());
    const nav = performance.getEntriesByType('navigation')[0] || {};
    const marks = Object.fromEntries(performance.getEntriesByType('mark').map((m) => [m.name, Math.round(m.startTime)]));
    const state = {
      interactive: !!ask,
      interactiveMs,
      timing: { responseEnd: Math.round(nav.responseEnd || 0), domContentLoaded: Math.round(nav.domContentLoadedEventEnd || 0), ...marks },
      privacy: privacy ? privacy.getAttribute('aria-checked') : null,
      status: (document.querySelector('.status') || {}).textContent || null,
      text: document.body.innerText,
    };
    const text = JSON.stringify(state);
    if (text === last) return;
    last = text;
    window.__TALVEX__.invoke('test_bar_shows', state);
  };
  new MutationObserver(report).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  window.__TALVEX__.listen('test:click', (e) => {
    const el = document.querySelector(e.payload.selector);
    if (el) el.click();
  });
  report();
});
)js";

// What the page pushed with island_update, passed on to the island.
std::mutex updates_mutex;
std::condition_variable updates_cv;
std::vector<std::string> island_updates;
void record_island_update(const char* text) {
  // Handed to the island first, so a waiter that sees the text finds it
  // in the island too.
  talvex_island_update(text);
  std::lock_guard lock(updates_mutex);
  island_updates.emplace_back(text);
  updates_cv.notify_all();
}

bool wait_for_island_update(const std::string& needle, std::chrono::seconds timeout) {
  std::unique_lock lock(updates_mutex);
  return updates_cv.wait_for(lock, timeout, [&] {
    return std::any_of(island_updates.begin(), island_updates.end(),
                       [&](const std::string& u) { return u.find(needle) != std::string::npos; });
  });
}

// The page's reports, newest last, and a wait for one that passes a test.
class Reports {
 public:
  void add(json report) {
    std::lock_guard lock(mutex_);
    all_.push_back(std::move(report));
    cv_.notify_all();
  }
  std::optional<json> wait_for(const std::function<bool(const json&)>& want, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& r : all_) {
        if (want(r)) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<json> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<json> all_;
};

}  // namespace bar_journey

// The real bar page with the program's own shell, island and app-core
// commands and the real island: the page asks for its layout, shows no raw
// data, answers a request typed into the island back in the island, and
// turns its privacy switch only when the shell says so.
TEST_F(PagesTest, TheBarPageConductsTheIslandAndTheShell) {
  using namespace bar_journey;
  BackendSettings settings;
  settings.ephemeral = true;
  auto made = WebViewBackend::create(settings);
  ASSERT_TRUE(made.ok()) << made.error();
  WebViewBackend* backend = made->get();

  Context context = app_context("bar-journey");
  WindowRecord bar = bar_window();
  bar.init_scripts.push_back(kBarProbe);
  context.windows = {bar};

  auto registry = std::make_shared<commands::Registry>();
  ASSERT_TRUE(commands::core::register_app_commands(*registry).ok());
  ASSERT_TRUE(shell::register_shell_commands(*registry).ok());
  std::mutex mutex;
  ASSERT_TRUE(island::register_island_commands(*registry, &record_island_update).ok());
  CommandHandler dispatch = commands::make_handler(std::move(registry));
  Reports reports;
  std::vector<std::string> called;
  App* app_ptr = nullptr;
  Builder builder;
  builder.backend(std::move(*made));
  builder.invoke_handler([&](Invocation&& inv) {
    if (inv.command == "test_bar_shows") {
      reports.add(test::args_json(inv));
      inv.resolver.resolve(json(nullptr));
      return true;
    }
    {
      std::lock_guard lock(mutex);
      called.push_back(inv.command + " " + test::args_json(inv).dump());
    }
    return dispatch(std::move(inv));
  });
  bool island_supported = false;
  builder.setup([&](App& app) -> Status {
    island::configure_for_program(app, {});
    island::install_bridge_links({});
    island_supported = talvex_island_supported();
    if (island_supported) macos_island::start_island(app);
    return {};
  });
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  App& app = **built;
  app_ptr = &app;

  std::optional<json> first;
  std::optional<json> answered;
  std::optional<json> private_on;
  std::string island_card;
  bool composited = true;
  std::optional<ShownWindow> bar_shown;
  std::optional<XWindowFacts> bar_shape;
  std::thread journey([&] {
    first = reports.wait_for([](const json& r) { return r["interactive"] == true && r["status"].is_string(); }, kPageTimeout);
    // Without a compositor the clear pixels of the bar's rounded bottom
    // corners would show black: the window is cut there, and only there.
    (void)app.run_on_main_thread_sync([&] { composited = gdk_screen_is_composited(gdk_screen_get_default()); });
    const auto rounded = [&] {
      (void)app.run_on_main_thread_sync([&] {
        bar_shown = backend->shown("main");
        if (bar_shown && bar_shown->x_window) bar_shape = x_window_facts(bar_shown->x_window);
      });
      if (!bar_shape) return false;
      const double w = bar_shape->width;
      const double h = bar_shape->height;
      return !covers(bar_shape->bounding_shape, {0, h - 1, 1, 1}) &&
             !covers(bar_shape->bounding_shape, {w - 1, h - 1, 1, 1});
    };
    if (first && !composited) (void)talvex::testing::wait_until(rounded, kPageTimeout);
    if (!first || !island_supported) return app.exit(first ? 0 : 1);
    // Typed into the island's composer and sent with Return.
    (void)app.run_on_main_thread([] {
      auto island = island::IslandController::shared();
      island->setExpanded(true, true);
      island->model().set_draft(" what is on my screen? ");
      island::submit_draft(island->model());
    });
    // The page answers in the island: with no agent to reach, a card that
    // says so, and the bar's status that something needs the person.
    answered = reports.wait_for([](const json& r) { return r["status"] == "Needs you"; }, kPageTimeout);
    (void)wait_for_island_update("Talvex cannot reach its agent", kPageTimeout);
    (void)app.run_on_main_thread_sync([&] {
      const auto& cards = island::IslandController::shared()->model().state().cards;
      if (!cards.empty()) island_card = cards.front().title;
    });
    (void)app.events().emit_to("main", "test:click", json{{"selector", "[role=switch].privacy"}});
    private_on = reports.wait_for([](const json& r) { return r["privacy"] == "true"; }, kPageTimeout);
    app.exit(0);
  });
  const int code = run_watched(app, kPageTimeout * 3, "the page never got there");
  journey.join();
  EXPECT_EQ(code, 0);

  ASSERT_TRUE(first.has_value()) << "the bar never became interactive";
  std::cout << "bar shown to interactive: " << first->value("interactiveMs", json()).dump() << " ms ("
            << first->value("timing", json()).dump() << ")" << std::endl;
  if (!composited) {
    ASSERT_TRUE(bar_shape.has_value()) << "the bar has no X window";
    const auto shows = [&](double x, double y) { return covers(bar_shape->bounding_shape, {x, y, 1, 1}); };
    const double w = bar_shape->width;
    const double h = bar_shape->height;
    EXPECT_FALSE(shows(0, h - 1)) << "the bar's bottom left corner shows black";
    EXPECT_FALSE(shows(w - 1, h - 1)) << "the bar's bottom right corner shows black";
    // Its square top corners, its middle and the edges between the corners stay.
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {w - 1, 0.0}, {w / 2, h - 1}, {0.0, h / 4}, {w / 2, h / 2}}) {
      EXPECT_TRUE(shows(x, y)) << "the bar is cut at " << x << "," << y << " of " << w << "x" << h;
    }
  }
  if (!island_supported) GTEST_SKIP() << "no island on this display";
  std::lock_guard lock(mutex);
  const auto was_called = [&](const std::string& prefix) {
    return std::any_of(called.begin(), called.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  };
  EXPECT_TRUE(was_called("get_notch_layout ")) << "the bar never asked for its layout";
  for (const json& r : reports.all()) {
    const std::string text = r["text"].get<std::string>();
    for (const char* raw : {"hasNotch", "barTopPx", "{", "undefined", "NaN", "[object"}) {
      EXPECT_EQ(text.find(raw), std::string::npos) << "raw data on the bar: " << raw << " in " << text;
    }
  }
  ASSERT_TRUE(answered.has_value()) << "the page never answered the island";
  EXPECT_EQ(island_card, "Talvex cannot reach its agent");
  std::lock_guard updates(updates_mutex);
  EXPECT_TRUE(std::any_of(island_updates.begin(), island_updates.end(), [](const std::string& u) {
    return u.find("Talvex cannot reach its agent") != std::string::npos;
  }));
  ASSERT_TRUE(private_on.has_value()) << "the privacy switch never turned";
  EXPECT_TRUE(was_called(R"(set_privacy_mode {"on":true})"));
  shell::set_privacy_mode(app, false);
  (void)app_ptr;
}

}  // namespace
}  // namespace talvex::runtime::webview
