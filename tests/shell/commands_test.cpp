#include "shell/commands.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "commands/dispatch.h"
#include "runtime/test_support.h"
#include "shell/app_windows.h"
#include "shell/bar_state.h"
#include "shell/stealth.h"
#include "shell/tray_state.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using Lines = std::vector<std::string>;

// Answers "ok <json>" or "err <text>".
struct Commands {
  test::ShellApp& shell;
  std::shared_ptr<commands::Registry> registry = [] {
    auto r = std::make_shared<commands::Registry>();
    EXPECT_TRUE(register_shell_commands(*r).ok());
    return r;
  }();

  std::string call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return shell.on_main([&] {
      auto h = commands::make_handler(registry);
      runtime::Invocation inv;
      inv.command = name;
      inv.window_label = "main";
      inv.origin = "talvex://localhost";
      inv.payload = runtime::test::args_value(args);
      inv.app = &shell.app();
      std::string answer;
      inv.resolver = runtime::Resolver([&answer](runtime::Answer a) {
        if (a.ok) {
          answer = "ok " + a.json;
          return;
        }
        const auto text = nlohmann::json::parse(a.json, nullptr, false);
        answer = "err " + (text.is_string() ? text.get<std::string>() : a.json);
      });
      (void)h(std::move(inv));
      return answer;
    });
  }
};

TEST(ShellCommands, EdgeCases) {
  {
    SCOPED_TRACE("sync guard");
    test::ShellApp shell;
    Commands c{shell};
    shell.clear_events();
    EXPECT_EQ(c.call("sync_bar_notch_show"), "ok null");
    const auto first = bar_ui_flags().last_resync_ms.load();
    EXPECT_NE(first, 0u);
    shell.clock().advance(std::chrono::milliseconds(599));
    EXPECT_EQ(c.call("sync_bar_notch_show", {{"force", nullptr}}), "ok null");
    EXPECT_EQ(bar_ui_flags().last_resync_ms.load(), first);
    EXPECT_EQ(c.call("sync_bar_notch_show", {{"force", true}}), "ok null");
    EXPECT_EQ(bar_ui_flags().last_resync_ms.load(), first + 599);
  }
  {
    SCOPED_TRACE("move_window");
    test::ShellApp shell;
    Commands c{shell};
    bar_ui_flags().moveable = true;
    shell.on_main([&] { (void)shell.windows().set_physical_position("main", {100, 40}); });
    EXPECT_EQ(c.call("move_window", {{"direction", "Up"}, {"step", 5}}), "err Invalid direction: Up");
    EXPECT_EQ(c.call("move_window", {{"direction", "down"}, {"step", 6}}), "ok null");
    EXPECT_DOUBLE_EQ(shell.record().position->y, 23);
    bar_ui_flags().moveable = false;
    EXPECT_EQ(c.call("move_window", {{"direction", "left"}, {"step", 1}}), "ok null");
    EXPECT_DOUBLE_EQ(shell.record().position->x, (1512 - 800) / 2.0);  // back under the notch
  }
  {
    SCOPED_TRACE("saved position forgotten");
    test::ShellApp shell;
    Commands c{shell};
    EXPECT_EQ(c.call("set_bar_window_position", {{"x", 100}, {"y", 40}}), "ok null");
    EXPECT_EQ(c.call("set_bar_moveable", {{"moveable", false}}), "ok null");
    EXPECT_FALSE(read_moved_bar_position().has_position);
    EXPECT_TRUE(c.call("set_bar_window_position", {{"x", 10.5}, {"y", 1}}).starts_with("err "));
    EXPECT_TRUE(c.call("set_bar_window_position", {{"x", 3000000000}, {"y", 1}}).starts_with("err "));
  }
  {
    SCOPED_TRACE("no bar window");
    test::ShellApp shell(std::vector<runtime::WindowRecord>{});
    Commands c{shell};
    EXPECT_EQ(c.call("set_bar_first_run_overlay", {{"active", true}}), "ok null");
    EXPECT_TRUE(bar_ui_flags().first_run_overlay);
    EXPECT_EQ(c.call("set_bar_notch_style", {{"notchStyle", false}}), "ok null");
    EXPECT_FALSE(bar_ui_flags().notch_style);
    EXPECT_EQ(c.call("move_window", {{"direction", "up"}, {"step", 1}}), "err Main window not found");
    EXPECT_EQ(c.call("hide_main_bar"), "err Bar window not found");
    EXPECT_EQ(c.call("position_main_window_top_center"), "err No window found");
  }
  {
    SCOPED_TRACE("hide while pinned");
    test::ShellApp shell({test::window("main", true)});
    Commands c{shell};
    shell.app().manage(std::make_shared<TrayState>());
    (*shell.app().try_state<TrayState>()->flags.lock())->pinned = true;
    EXPECT_EQ(c.call("hide_main_bar"), "ok null");
    EXPECT_TRUE(shell.record().visible);
    EXPECT_TRUE(shell.eye_awake().empty());
    (*shell.app().try_state<TrayState>()->flags.lock())->pinned = false;
    EXPECT_EQ(c.call("hide_main_bar"), "ok null");
    EXPECT_FALSE(shell.record().visible);
    EXPECT_EQ(shell.eye_awake(), (std::vector<bool>{false}));
  }
  {
    SCOPED_TRACE("first-run show and focus failures");
    test::ShellApp shell;
    Commands c{shell};
    shell.windows().fail(runtime::WindowCall::Show, "nope");
    EXPECT_EQ(c.call("set_bar_first_run_modal", {{"active", true}}), "err first-run modal: show failed: nope");
    EXPECT_EQ(c.call("set_bar_first_run_overlay", {{"active", true}}), "err first-run overlay: show failed: nope");
    shell.windows().fail(runtime::WindowCall::Show, std::nullopt);
    shell.windows().fail(runtime::WindowCall::Focus, "busy");
    EXPECT_EQ(c.call("set_bar_first_run_overlay", {{"active", true}}), "ok null");
    EXPECT_TRUE(shell.record().visible);
    // Off: the bar stays unless the island is the top surface.
    EXPECT_EQ(c.call("set_bar_first_run_overlay", {{"active", false}}), "ok null");
    EXPECT_TRUE(shell.record().visible);
    shell.island().is_active = true;
    EXPECT_EQ(c.call("set_bar_first_run_overlay", {{"active", false}}), "ok null");
    EXPECT_FALSE(shell.record().visible);
  }
  {
    SCOPED_TRACE("dock icon");
    test::ShellApp shell;
    Commands c{shell};
    shell.app().manage(std::make_shared<TrayState>());
    log::Capture capture;
    EXPECT_EQ(c.call("set_hide_dock_icon", {{"hide", false}}), "ok null");
    EXPECT_FALSE((*shell.app().try_state<TrayState>()->flags.lock())->dock_hidden);
    EXPECT_EQ(shell.activation().dock_visible(), true);
    EXPECT_TRUE(capture.contains("settings: hide_dock_icon -> false"));
  }
}

TEST(ShellWindows, Routes) {
  EXPECT_EQ(split_route("/a?q=1").second, std::optional<std::string>("q=1"));
  EXPECT_EQ(split_route("/a?").second, std::nullopt);
  EXPECT_EQ(split_route("?q").first, "");
  EXPECT_EQ(normalize_route_path(" /a/ "), "/a");
  EXPECT_EQ(normalize_route_path(""), "/");
  EXPECT_EQ(normalize_route_path("x"), "/x");
  const std::pair<const char*, const char*> defaults[] = {
      {"talvex://localhost/o/acme/chats/7", "/o/acme"}, {"talvex://localhost/o//x", "/"},
      {"talvex://localhost/x/drovel/approval", "/x/drovel/chats"}, {"talvex://localhost/drovel/", "/drovel/chats"},
      {"talvex://localhost/desktop-bar", "/"}};
  for (const auto& [address, want] : defaults) {
    test::ShellApp shell;
    shell.on_main([&, address = address] { (void)shell.windows().navigate("main", address); });
    EXPECT_EQ(shell.on_main([&] { return dashboard_default_path(shell.app()); }), want) << address;
  }
}

TEST(ShellWindows, DashboardReuse) {
  test::ShellApp shell;
  Commands c{shell};
  auto url = [&] { return shell.record("dashboard").url; };
  EXPECT_EQ(c.call("open_dashboard", {{"path", "/settings"}}), "ok null");
  EXPECT_EQ(url(), "/settings");
  EXPECT_EQ(shell.activation().policy(), platform::ActivationPolicy::Regular);
  EXPECT_EQ(c.call("open_dashboard", {{"path", "/settings"}}), "ok null");
  EXPECT_EQ(url(), "/settings");  // not navigated
  EXPECT_EQ(c.call("open_dashboard", {{"path", "/settings?tab=voice"}}), "ok null");
  EXPECT_EQ(url(), "talvex://localhost/settings?tab=voice");
  shell.on_main([&] { (void)shell.windows().navigate("dashboard", "talvex://localhost/connect-channel/slack"); });
  for (const char* same : {"/", "/home"}) {
    EXPECT_EQ(c.call("open_dashboard", {{"path", same}}), "ok null");
    EXPECT_EQ(url(), "talvex://localhost/connect-channel/slack");
  }
  EXPECT_EQ(c.call("open_dashboard", {{"path", "/connect-channel/slack?x=1"}}), "ok null");
  EXPECT_EQ(url(), "talvex://localhost/connect-channel/slack?x=1");

  // Closing hides it and the Dock icon.
  shell.on_main([&] { EXPECT_TRUE(shell.windows().request_close("dashboard")); });
  EXPECT_TRUE(shell.app().has_window("dashboard"));
  EXPECT_FALSE(shell.record("dashboard").visible);
  EXPECT_EQ(shell.activation().policy(), platform::ActivationPolicy::Accessory);

  EXPECT_EQ(c.call("toggle_dashboard"), "ok null");
  EXPECT_TRUE(shell.record("dashboard").visible);
  EXPECT_EQ(c.call("toggle_dashboard"), "ok null");
  EXPECT_FALSE(shell.record("dashboard").visible);

  EXPECT_EQ(c.call("open_connect_window", {{"path", "?x"}}), "err Connect window requires a route path");
  EXPECT_EQ(c.call("open_connect_window", {{"path", " /accounts?x=1 "}}), "ok null");
  EXPECT_EQ(shell.record("connect").url, "talvex://localhost/accounts?x=1");
  EXPECT_TRUE(shell.record("connect").visible);
}

// The island floats above every window: the dashboard opens centred below
// it (its title bar too) and no larger than the screen leaves, as on a
// 1920 x 1080 screen at scale 2.
TEST(ShellWindows, TheDashboardOpensBelowTheIslandOnTheScreen) {
  struct Case {
    const char* name;
    platform::Screen screen;
    double island;
    double x, y, width, height, min_height;
  };
  const Case cases[] = {
      {"room to spare", platform::plain_screen(1920, 1080, 24), 0, 410, 180, 1100, 720, 520},
      {"small at 2x with the island", platform::plain_screen(960, 540, 24, 2), 32, 8, 80, 944, 452, 452},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ShellApp shell({test::window("main")}, {c.screen});
    shell.island().is_active = c.island > 0;
    shell.island().height = c.island;
    Commands cmd{shell};
    EXPECT_EQ(cmd.call("open_dashboard", {{"path", "/settings"}}), "ok null");
    const auto r = shell.record("dashboard");
    ASSERT_TRUE(r.position.has_value());
    EXPECT_DOUBLE_EQ(r.position->x, c.x);
    EXPECT_DOUBLE_EQ(r.position->y, c.y);
    EXPECT_DOUBLE_EQ(r.size.width, c.width);
    EXPECT_DOUBLE_EQ(r.size.height, c.height);
    EXPECT_DOUBLE_EQ(r.properties.at("minHeight").get<double>(), c.min_height);
  }
}

TEST(PrivacyAndStealth, Modes) {
  reset_stealth_setting();
  test::ShellApp shell;
  Commands c{shell};
  EXPECT_EQ(c.call("get_privacy_mode"), "ok false");
  EXPECT_EQ(c.call("get_content_protection_stealth"), "ok false");
  shell.clear_events();
  EXPECT_EQ(c.call("set_privacy_mode", {{"on", true}}), "ok null");
  EXPECT_EQ(c.call("set_privacy_mode", {{"on", true}}), "ok null");
  EXPECT_EQ(shell.events(), (Lines{"bar:privacy-mode true", "bar:privacy-mode true"}));
  EXPECT_EQ(c.call("get_privacy_mode"), "ok true");
  EXPECT_EQ(c.call("set_privacy_mode", {{"on", false}}), "ok null");

  log::Capture capture;
  EXPECT_EQ(c.call("set_content_protection_stealth", {{"enabled", true}}), "ok null");
  EXPECT_EQ(capture.messages(), (Lines{"stealth_mode: applied content_protected=true to window main",
                                       "stealth_mode: settings -> enabled=true"}));
  EXPECT_EQ(shell.record().properties.at("contentProtected"), true);
  EXPECT_EQ(c.call("open_dashboard", {{"path", "/"}}), "ok null");
  EXPECT_EQ(shell.record("dashboard").properties.at("contentProtected"), true);

  shell.windows().fail(runtime::WindowCall::SetProperty, "refused", "main");
  EXPECT_EQ(c.call("set_content_protection_stealth", {{"enabled", false}}), "ok null");
  EXPECT_TRUE(capture.contains("stealth_mode: set_content_protected(false) failed on window main: refused"));
  EXPECT_EQ(shell.record("dashboard").properties.at("contentProtected"), false);
  EXPECT_EQ(shell.record().properties.at("contentProtected"), true);
  reset_stealth_setting();
}

}  // namespace
}  // namespace talvex::shell
