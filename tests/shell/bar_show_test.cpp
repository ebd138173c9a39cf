#include "shell/bar_show.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "shell/bar_state.h"
#include "shell/bar_window.h"
#include "shell/notch_monitors.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using Lines = std::vector<std::string>;

bool has_line(const log::Capture& capture, const std::string& line) {
  for (const auto& l : capture.diagnostics()) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> named(test::ShellApp& shell, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : shell.events()) {
    if (e.starts_with(prefix)) out.push_back(e);
  }
  return out;
}

TEST(BarShow, ColdThenWarm) {
  test::ShellApp shell;
  log::Capture capture;
  ASSERT_TRUE(shell.on_main([&] { return show_main_bar(shell.app()); }).ok());
  EXPECT_TRUE(has_line(capture, "[window] cold_show_bar: navigate + reset geometry\n"));
  EXPECT_TRUE(bar_ui_flags().loaded_once);
  EXPECT_TRUE(shell.record().visible);
  // The layout comes before the show.
  const auto events = shell.events();
  const auto show = std::find(events.begin(), events.end(), R"(bar:show {"originRatio":0.5})");
  ASSERT_NE(show, events.end());
  EXPECT_NE(std::find_if(events.begin(), show, [](const std::string& e) { return e.starts_with("bar:notch-layout "); }),
            show);
  EXPECT_EQ(shell.eye_awake(), (std::vector<bool>{true, true}));

  shell.on_main([&] { (void)shell.windows().hide("main"); });
  shell.clear_events();
  bar_ui_flags().origin_ratio = 0.25f;
  shell.on_main([&] { (void)shell.windows().navigate("main", "talvex://localhost/desktop-bar?keep=1"); });
  ASSERT_TRUE(shell.on_main([&] { return show_main_bar(shell.app()); }).ok());
  EXPECT_TRUE(has_line(capture, "[window] reveal_warm_bar: skip navigate/reset\n"));
  EXPECT_EQ(shell.record().url, "talvex://localhost/desktop-bar?keep=1");
  EXPECT_EQ(named(shell, "bar:show"), (Lines{R"(bar:show {"originRatio":0.25})"}));
  EXPECT_TRUE(named(shell, "bar:notch-layout").empty());
}

TEST(BarShow, AVisibleBarIsFocusedAndToldAgain) {
  test::ShellApp shell({test::window("main", true)});
  shell.on_main([&] { (void)shell.windows().navigate("main", "talvex://localhost/elsewhere"); });
  log::Capture capture;
  ASSERT_TRUE(shell.on_main([&] { return show_main_bar(shell.app()); }).ok());
  EXPECT_TRUE(shell.record().focused);
  EXPECT_EQ(shell.record().url, "talvex://localhost/elsewhere");
  EXPECT_EQ(named(shell, "bar:show"), (Lines{R"(bar:show {"originRatio":0.5})"}));
  EXPECT_EQ(capture.diagnostics(), (Lines{"[window] show_main_bar: webview label=main\n"}));
  EXPECT_GT(bar_ui_flags().last_show_ms.load(), 0u);
}

TEST(BarShow, ColdShowNavigation) {
  struct Case {
    const char* name;
    std::optional<std::string> url;  // none: the address cannot be read
    std::string after;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"already on the bar", "talvex://localhost/desktop-bar", "talvex://localhost/desktop-bar", std::nullopt},
      {"bar with query and fragment", "talvex://localhost/desktop-bar?a=1#b", "talvex://localhost/desktop-bar?a=1#b",
       std::nullopt},
      {"elsewhere with query and fragment", "talvex://localhost/settings/voice?tab=2#top",
       "talvex://localhost/desktop-bar", std::nullopt},
      {"unreadable address", std::nullopt, "", "Failed to read bar window URL: no address"},
      {"not an address", "https://", "https://", "Failed to read bar window URL: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ShellApp shell;
    if (c.url) {
      shell.on_main([&] { (void)shell.windows().navigate("main", *c.url); });
    } else {
      shell.windows().fail(runtime::WindowCall::Url, "no address");
    }
    const Status s = shell.on_main([&] { return cold_show_bar(shell.app(), "main"); });
    if (c.error) {
      ASSERT_FALSE(s.ok());
      EXPECT_TRUE(s.error().starts_with(*c.error)) << s.error();
      EXPECT_FALSE(bar_ui_flags().loaded_once);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(shell.record().url, c.after);
  }
  test::ShellApp shell;
  shell.windows().fail(runtime::WindowCall::Navigate, "refused");
  shell.on_main([&] { (void)shell.app().navigate("main", "talvex://localhost/x"); });
  EXPECT_EQ(shell.on_main([&] { return cold_show_bar(shell.app(), "main"); }).error(),
            "Failed to navigate bar window to talvex://localhost/desktop-bar: refused");
}

TEST(BarShow, AFailedFinalisationLeavesTheNextShowCold) {
  test::ShellApp shell;
  shell.windows().fail(runtime::WindowCall::Show, "no display");
  EXPECT_EQ(shell.on_main([&] { return show_main_bar(shell.app()); }).error(), "Failed to show bar window: no display");
  EXPECT_FALSE(bar_ui_flags().loaded_once);
  shell.windows().fail(runtime::WindowCall::Show, std::nullopt);
  shell.windows().fail(runtime::WindowCall::Focus, "busy");
  EXPECT_EQ(shell.on_main([&] { return show_main_bar(shell.app()); }).error(), "Failed to focus bar window: busy");
  EXPECT_FALSE(bar_ui_flags().loaded_once);
}

TEST(BarShow, TheDashboardDecidesThePolicy) {
  for (const bool dashboard_visible : {true, false}) {
    SCOPED_TRACE(dashboard_visible);
    test::ShellApp shell({test::window("main"), test::window("dashboard", dashboard_visible)});
    ASSERT_TRUE(shell.on_main([&] { return show_main_bar(shell.app()); }).ok());
    EXPECT_EQ(shell.activation().policy(),
              dashboard_visible ? platform::ActivationPolicy::Regular : platform::ActivationPolicy::Accessory);
  }
}

TEST(BarShow, Toggle) {
  {
    SCOPED_TRACE("island active");
    test::ShellApp shell;
    shell.island().is_active = true;
    ASSERT_TRUE(shell.on_main([&] { return toggle_main_bar(shell.app()); }).ok());
    EXPECT_EQ(shell.island().calls(), (Lines{"toggle"}));
    EXPECT_FALSE(shell.record().visible);
    EXPECT_TRUE(shell.events().empty());
  }
  {
    SCOPED_TRACE("visible bar");
    test::ShellApp shell({test::window("main", true)});
    ASSERT_TRUE(shell.on_main([&] { return toggle_main_bar(shell.app()); }).ok());
    EXPECT_EQ(shell.eye_awake(), (std::vector<bool>{false}));
    EXPECT_EQ(shell.events(), (Lines{"bar:hide null"}));
    EXPECT_TRUE(shell.record().visible);  // the page hides it
  }
  {
    SCOPED_TRACE("hidden bar");
    test::ShellApp shell;
    ASSERT_TRUE(shell.on_main([&] { return toggle_main_bar(shell.app()); }).ok());
    EXPECT_TRUE(shell.record().visible);
    EXPECT_EQ(shell.eye_awake().front(), true);
  }
  {
    SCOPED_TRACE("failing visibility query");
    test::ShellApp shell;
    shell.windows().fail(runtime::WindowCall::IsVisible, "asleep");
    EXPECT_EQ(shell.on_main([&] { return toggle_main_bar(shell.app()); }).error(),
              "Failed to check bar visibility: asleep");
  }
  {
    SCOPED_TRACE("no bar window");
    test::ShellApp shell({test::window("dashboard")});
    EXPECT_EQ(shell.on_main([&] { return toggle_main_bar(shell.app()); }).error(), "Bar window not found");
    EXPECT_EQ(shell.on_main([&] { return show_main_bar(shell.app()); }).error(), "Bar window not found");
  }
}

TEST(BarShow, LabelCheck) {
  const std::pair<const char*, bool> cases[] = {
      {"main", true}, {"talvex", true}, {"dashboard", false}, {"connect", false}, {"Dashboard", true}, {"", true}};
  for (const auto& [label, ok] : cases) {
    const Status s = check_bar_window_label(label);
    EXPECT_EQ(s.ok(), ok) << label;
    if (!ok) {
      EXPECT_EQ(s.error(), "Misconfigured window labels: refusing to use an app shell webview as the floating bar");
    }
  }
}

TEST(BarShow, PostLoadResyncOnlyOnTheBarPage) {
  for (const bool on_bar : {true, false}) {
    SCOPED_TRACE(on_bar);
    test::ShellApp shell;
    if (!on_bar) shell.on_main([&] { (void)shell.windows().navigate("main", "talvex://localhost/onboarding"); });
    std::vector<std::chrono::milliseconds> sleeps;
    shell.sleeper().on_sleep([&](std::chrono::milliseconds ms) {
      sleeps.push_back(ms);
      shell.clock().advance(ms);
    });
    log::Capture capture;
    post_load_resync(shell.app());  // from the test thread, as the task runs it
    shell.flush();
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(800)}));
    EXPECT_EQ(has_line(capture, "[window] post-load resync (800ms): bar notch geometry\n"), on_bar);
    EXPECT_EQ(bar_ui_flags().last_resync_ms.load() != 0, on_bar);
    if (on_bar) {
      EXPECT_EQ(bar_ui_flags().last_resync_ms.load(), shell.clock().wall_millis());
      EXPECT_EQ(shell.record().properties.at("level"), 101);
      EXPECT_FALSE(named(shell, "bar:dock-changed").empty());
    }
  }
}

TEST(BarShow, RevealDockedLoginBar) {
  test::ShellApp shell;
  shell.on_main([&] { reveal_docked_login_bar_if_hidden(shell.app(), "main"); });
  EXPECT_TRUE(shell.record().visible);
  EXPECT_TRUE(shell.record().focused);
  EXPECT_EQ(shell.eye_awake(), (std::vector<bool>{true}));

  test::ShellApp failing;
  failing.windows().fail(runtime::WindowCall::Show, "nope");
  log::Capture capture;
  failing.on_main([&] { reveal_docked_login_bar_if_hidden(failing.app(), "main"); });
  EXPECT_TRUE(capture.contains("reveal_docked_login_bar_if_hidden: show failed: nope"));
  EXPECT_TRUE(failing.eye_awake().empty());
}

}  // namespace
}  // namespace talvex::shell
