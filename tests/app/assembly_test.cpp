#include "app/assembly.h"
#include "app/logging.h"

#include <pthread.h>

#include <cstdlib>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/registry.h"
#include "common/log.h"
#include "runtime/test_support.h"
#include "shell/dropped_paths.h"

namespace talvex::app {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<runtime::App> built() {
  log::Capture quiet;
  auto context = std::move(make_context()).value();
  context.data_root = fs::temp_directory_path() / "talvex-assembly-test";
  auto app = assemble(std::make_shared<platform::SimulatedSecretStore>()).build(std::move(context));
  EXPECT_TRUE(app.ok());
  return std::move(app).value();
}

TEST(Assembly, RegistersTheFrameworkServicesByName) {
  auto app = built();
  for (const char* name : {"global-shortcut", "autostart", "shell", "deep-link", "opener", "http", "updater", "process", "window",
                           "webview"}) {
    EXPECT_NE(app->plugin(name), nullptr) << name;
  }
  auto autostart = std::dynamic_pointer_cast<AutostartPlugin>(app->plugin("autostart"));
  ASSERT_NE(autostart, nullptr);
  EXPECT_TRUE(autostart->args().empty());
  EXPECT_STREQ(autostart->launcher(), "launch-agent");
}

TEST(Assembly, CommandsGoThroughTheDispatch) {
  auto app = built();
  const runtime::Answer info = runtime::test::invoke(*app, "get_app_info");
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.json, R"({"name":"Talvex-App","version":"0.1.195","authors":"you"})");
  const runtime::Answer missing = runtime::test::invoke(*app, "Greet");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"Command Greet not found\"");
}

// Every row of the command table answers with its owner's handler: none is
// left unregistered, none is refused by the table (which logs an error).
TEST(Assembly, EveryRowHasAHandler) {
  log::Capture logs;
  const auto registry = make_command_registry(std::make_shared<platform::SimulatedSecretStore>());
  EXPECT_THAT(registry->unregistered(), ::testing::IsEmpty());
  EXPECT_THAT(logs.messages(), ::testing::Each(::testing::Not(::testing::HasSubstr("failed"))));
}

TEST(Assembly, ContextHasTheIdentityAndTheHiddenBarWindow) {
  ::unsetenv("TALVEX_DATA_ROOT");
  const runtime::Context context = std::move(make_context()).value();
  EXPECT_EQ(context.identifier, "com.quentar.talvex");
  EXPECT_EQ(context.product_name, "Talvex");
  EXPECT_EQ(context.version, "0.1.253");
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_EQ(context.windows[0].url, "/desktop-bar");
  EXPECT_FALSE(context.windows[0].visible);
  EXPECT_FALSE(context.data_root.has_value());

  ::setenv("TALVEX_DATA_ROOT", "/tmp/talvex-root", 1);
  EXPECT_EQ(make_context()->data_root, fs::path("/tmp/talvex-root"));
  ::unsetenv("TALVEX_DATA_ROOT");
}

TEST(Assembly, DataRootPutsEveryFolderUnderIt) {
  ::setenv("TALVEX_DATA_ROOT", "/tmp/talvex-root", 1);
  log::Capture quiet;
  auto app = std::move(assemble(std::make_shared<platform::SimulatedSecretStore>()).build(std::move(make_context()).value())).value();
  ::unsetenv("TALVEX_DATA_ROOT");
  for (const auto& dir : {app->paths().app_data_dir(), app->paths().app_cache_dir(), app->paths().app_config_dir()}) {
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir->string().rfind("/tmp/talvex-root/", 0), 0u) << dir->string();
  }
}

TEST(ContextThread, RunsWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto context = create_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return make_context();
  });
  ASSERT_TRUE(context.ok());
  EXPECT_GE(stack, kContextStackSize);
  EXPECT_EQ(context->identifier, "com.quentar.talvex");
}

TEST(ContextThread, AFailureInsideTheThreadIsReported) {
  auto context = create_context_on_thread([]() -> Result<runtime::Context> { return fail("bad version"); });
  ASSERT_FALSE(context.ok());
  EXPECT_EQ(context.error(), "the generated application context failed during its creation: bad version");
  auto thrown = create_context_on_thread([]() -> Result<runtime::Context> { throw std::runtime_error("bad unit"); });
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "the generated application context failed during its creation: bad unit");
}

TEST(DropListeners, RecordCompletedDropsInOrderAndIgnoreOtherEvents) {
  auto app = built();
  const fs::path existing = fs::temp_directory_path();
  app->window_event({"main", "focus", {"/ignored/focus"}});
  app->window_event({"main", "drag-drop", {"/no/such/a", "relative/b", existing.string() + "/."}});
  app->webview_event({"main", "drag-drop", {"/no/such/c", "/no/such/a"}});

  auto registry = shell::lock_dropped_paths();
  std::vector<std::string> got;
  for (const auto& e : registry->entries) got.push_back(e.normalized.string());
  // Relative paths are dropped; a repeated path moves to the end.
  EXPECT_THAT(got, ::testing::ElementsAre(shell::normalize_dropped_path(existing).string(), "/no/such/c", "/no/such/a"));
  EXPECT_FALSE(registry->entries.back().resolved.has_value());
  EXPECT_EQ(registry->entries.front().resolved, fs::canonical(existing));
  registry->entries.clear();
}

TEST(DropListeners, TellTheDropWindowsPageWhatWasDroppedOnlyFromTheWebView) {
  auto app = built();
  runtime::test::EventRecorder events(app->events());
  app->window_event({"main", "drag-drop", {"/tmp/a.png"}});
  app->webview_event({"main", "focus", {}});
  app->webview_event({"main", "drag-drop", {"/tmp/a.png", "/tmp/b.pdf"}});
  const auto heard = events.named(kDragDropEvent);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].target, "main");
  EXPECT_EQ(heard[0].payload, R"({"paths":["/tmp/a.png","/tmp/b.pdf"]})");
  shell::lock_dropped_paths()->entries.clear();
}

TEST(DropListeners, RegistryKeepsTheNewest256) {
  shell::DroppedPaths registry;
  for (int i = 0; i < 300; ++i) shell::remember_dropped_path(registry, "/drop/" + std::to_string(i));
  ASSERT_EQ(registry.entries.size(), 256u);
  EXPECT_EQ(registry.entries.front().normalized, fs::path("/drop/44"));
  EXPECT_EQ(registry.entries.back().normalized, fs::path("/drop/299"));
}

}  // namespace
}  // namespace talvex::app

namespace talvex::app {
namespace {

TEST(Start, ASecondLogOutputIsFatalWithStatus101) {
  // The output can be installed once per process, and threads of earlier
  // tests may still write to standard error: run it in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!install_logging().ok()) std::_Exit(1);
        std::_Exit(start());
      },
      ::testing::ExitedWithCode(101), ::testing::StrEq("Unable to install global subscriber\n"));
}

}  // namespace
}  // namespace talvex::app
