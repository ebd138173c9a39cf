#include "runtime/window_plugins.h"

#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/test_support.h"

namespace talvex::runtime {
namespace {

using nlohmann::json;

std::unique_ptr<App> make_app() {
  Context c;
  c.identifier = "com.example.window-plugins";
  c.data_root = std::filesystem::temp_directory_path() / "talvex-window-plugins-test";
  auto app = std::move(Builder().build(std::move(c))).value();
  EXPECT_TRUE(app->create_window(WindowBuilder("main", "/desktop-bar").size(760, 64).take()).ok());
  return app;
}

// Calls one plugin command as a page would and answers (handled, answer).
std::pair<bool, Answer> call(App& app, Plugin& plugin, const std::string& command, json args) {
  std::promise<Answer> answered;
  Invocation inv;
  inv.command = "plugin:" + plugin.name() + "|" + command;
  inv.window_label = "main";
  inv.origin = "talvex://localhost";
  inv.payload = test::args_value(args);
  inv.app = &app;
  inv.resolver = Resolver([&](Answer a) { answered.set_value(std::move(a)); });
  const bool handled = plugin.handle(command, std::move(inv), PluginScopes{});
  if (!handled) return {false, {}};
  return {true, answered.get_future().get()};
}

TEST(WindowPlugin, ResizesAWindowInLogicalPoints) {
  auto app = make_app();
  WindowPlugin window;
  auto [handled, answer] = call(*app, window, "set_size", {{"label", "main"}, {"value", {{"Logical", {{"width", 760}, {"height", 520}}}}}});
  ASSERT_TRUE(handled);
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(app->window("main")->size.height, 520);
}

TEST(WindowPlugin, RefusesBadSizesAndUnknownWindowsAndChangesNothing) {
  auto app = make_app();
  WindowPlugin window;
  const json cases[] = {
      {{"label", "main"}, {"value", {{"Logical", {{"width", 760}, {"height", -4}}}}}},
      {{"label", "main"}, {"value", {{"Logical", {{"width", "wide"}, {"height", 100}}}}}},
      {{"label", "main"}, {"value", {{"Physical", {{"width", 760}, {"height", 100}}}}}},
      {{"label", "main"}},
      {{"label", "nowhere"}, {"value", {{"Logical", {{"width", 760}, {"height", 100}}}}}},
      {{"value", {{"Logical", {{"width", 760}, {"height", 100}}}}}},
  };
  for (const auto& args : cases) {
    auto [handled, answer] = call(*app, window, "set_size", args);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(answer.ok) << args.dump();
  }
  EXPECT_EQ(app->window("main")->size.height, 64);
  EXPECT_FALSE(call(*app, window, "create", json::object()).first);
}

TEST(WebviewPlugin, CreatesTheStageHiddenOnceAndNothingElse) {
  auto app = make_app();
  WebviewPlugin webview;
  const json stage = {{"options", {{"label", "stage"}, {"url", "/character-stage"}, {"width", 300}, {"height", 400}}}};
  auto [handled, made] = call(*app, webview, "create_webview_window", stage);
  ASSERT_TRUE(handled);
  EXPECT_TRUE(made.ok) << made.json;
  const auto record = app->window("stage");
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->visible);
  EXPECT_EQ(record->url, "/character-stage");
  EXPECT_EQ(record->size.width, 300);
  // Its page and web process wait for its first show.
  ASSERT_TRUE(record->properties.contains("loadWhenShown"));
  EXPECT_EQ(record->properties.at("loadWhenShown"), json(true));
  // Made already: answered, not made twice.
  EXPECT_TRUE(call(*app, webview, "create_webview_window", stage).second.ok);

  for (const json& options : {json{{"label", "evil"}, {"url", "/"}}, json{{"label", "stage"}, {"url", "https://example.com/"}},
                              json{{"label", "stage"}, {"url", "//example.com/"}}, json{{"label", "stage"}}}) {
    auto other = make_app();
    auto [h, answer] = call(*other, webview, "create_webview_window", {{"options", options}});
    EXPECT_TRUE(h);
    EXPECT_FALSE(answer.ok) << options.dump();
    EXPECT_FALSE(other->window("stage").has_value());
    EXPECT_FALSE(other->window("evil").has_value());
  }
}

TEST(ProcessPlugin, RefusesAnExitCodeOutOfRange) {
  auto app = make_app();
  ProcessPlugin process;
  auto [handled, answer] = call(*app, process, "exit", {{"code", 300}});
  EXPECT_TRUE(handled);
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(call(*app, process, "restart", json::object()).first);
}

}  // namespace
}  // namespace talvex::runtime
