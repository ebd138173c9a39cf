#include "shell/activation.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using Calls = std::vector<std::string>;

void put_odd(test::ShellApp& shell) {
  shell.on_main([&] {
    (void)shell.windows().set_size("main", {300, 200});
    (void)shell.windows().set_position("main", {10, 10});
  });
}

bool at_odd_place(test::ShellApp& shell) {
  const auto r = shell.record();
  return r.position && r.position->x == 10 && r.size.width == 300;
}

TEST(Activation, AccessoryHidesTheDockAndStabilisesTheBar) {
  test::ShellApp shell;
  put_odd(shell);
  shell.on_main([&] { set_activation_accessory(shell.app()); });
  EXPECT_EQ(shell.activation().calls(), (Calls{"policy:Accessory", "dock:false"}));
  // A hidden bar is only re-placed.
  EXPECT_FALSE(at_odd_place(shell));
  EXPECT_FALSE(shell.record().visible);
}

TEST(Activation, AFailedAccessorySwitchWarnsAndSkipsTheRest) {
  test::ShellApp shell;
  put_odd(shell);
  shell.activation().fail_policy("not allowed");
  log::Capture capture;
  shell.on_main([&] { set_activation_accessory(shell.app()); });
  EXPECT_TRUE(capture.contains("macos_activation: set Accessory failed: not allowed"));
  EXPECT_EQ(shell.activation().calls(), (Calls{"policy:Accessory"}));
  EXPECT_TRUE(at_odd_place(shell));
}

TEST(Activation, RegularShowsTheDockWithoutTouchingTheBar) {
  test::ShellApp shell;
  put_odd(shell);
  shell.on_main([&] { set_activation_regular(shell.app()); });
  EXPECT_EQ(shell.activation().calls(), (Calls{"policy:Regular", "dock:true"}));
  EXPECT_EQ(shell.activation().dock_visible(), true);
  EXPECT_TRUE(at_odd_place(shell));

  shell.activation().clear_calls();
  shell.activation().fail_policy("refused");
  log::Capture capture;
  shell.on_main([&] { set_activation_regular(shell.app()); });
  EXPECT_TRUE(capture.contains("macos_activation: set Regular failed: refused"));
  EXPECT_EQ(shell.activation().calls(), (Calls{"policy:Regular"}));
}

TEST(Activation, DockVisibilityKeepsTheAccessoryPolicy) {
  test::ShellApp shell;
  shell.on_main([&] { set_dock_visibility(shell.app(), true); });
  EXPECT_EQ(shell.activation().calls(), (Calls{"policy:Accessory", "dock:true"}));
  EXPECT_EQ(shell.activation().policy(), platform::ActivationPolicy::Accessory);
  EXPECT_EQ(shell.activation().dock_visible(), true);
  // The taskbar's entry is what a person sees of it here.
  EXPECT_EQ(shell.record().properties.at("skipTaskbar"), false);
  shell.on_main([&] { set_dock_visibility(shell.app(), false); });
  EXPECT_EQ(shell.record().properties.at("skipTaskbar"), true);

  shell.activation().fail_dock("no dock here");
  shell.activation().fail_policy("ignored");
  log::Capture capture;
  shell.on_main([&] { set_dock_visibility(shell.app(), false); });
  EXPECT_TRUE(capture.contains("macos_activation: set_dock_visibility(false) failed: no dock here"));
}

TEST(Activation, AVisibleBarIsShownPlacedAndFocusedAgain) {
  test::ShellApp shell({test::window("main", true)});
  put_odd(shell);
  shell.windows().fail(runtime::WindowCall::Focus, "focus refused");
  log::Capture capture;
  shell.on_main([&] { set_activation_accessory(shell.app()); });
  EXPECT_FALSE(at_odd_place(shell));
  EXPECT_TRUE(shell.record().visible);
  EXPECT_GT(bar_ui_flags().last_show_ms.load(), 0u);
  EXPECT_TRUE(capture.contains("stabilize_bar_after_activation_policy_change: set_focus failed: focus refused"));
}

TEST(Activation, NoWindowToStabilise) {
  test::ShellApp shell(std::vector<runtime::WindowRecord>{});
  log::Capture capture;
  shell.on_main([&] { set_activation_accessory(shell.app()); });
  EXPECT_TRUE(capture.contains("stabilize_bar_after_activation_policy_change: no bar window"));
}

}  // namespace
}  // namespace talvex::shell
