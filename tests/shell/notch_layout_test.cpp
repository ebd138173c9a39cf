#include "shell/notch_layout.h"

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using platform::Screen;

Screen with_insets(Screen s, double top, std::optional<double> al, std::optional<double> ar) {
  s.safe_area.top = top;
  s.auxiliary_top_left_width = al;
  s.auxiliary_top_right_width = ar;
  return s;
}

struct LayoutCase {
  const char* name;
  Screen screen;
  NotchLayout expected;
};

TEST(NotchLayout, ScreensGiveTheirRecords) {
  // A hidden menu bar: the visible frame reaches the top.
  Screen hidden = platform::plain_screen(1440, 900, 0, 2);
  const LayoutCase cases[] = {
      {"notched built-in", platform::notched_builtin_screen(),
       {true, 74, 0, 0, 376, 74, 91.0, false, 74, 37.0, 188.0}},
      {"external, menu bar 24", platform::plain_screen(1920, 1080, 24), {false, 0, 0, 0, 0, 54, 78.0, false, 24, 28.0, 0.0}},
      {"hidden menu bar", hidden, {false, 0, 0, 0, 0, 54, 54.0, false, 0, 28.0, 0.0}},
      {"auxiliary areas leave 60 points", with_insets(platform::plain_screen(1512, 982, 37, 2), 37, 726, 726),
       {false, 74, 0, 0, 120, 74, 91.0, false, 74, 37.0, 60.0}},
      // Without auxiliary areas the whole width counts as the notch.
      {"top inset, no auxiliary areas", with_insets(platform::plain_screen(1512, 982, 37, 2), 37, std::nullopt, std::nullopt),
       {true, 74, 0, 0, 3024, 74, 91.0, false, 74, 37.0, 1512.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto layout = notch_layout_of(c.screen);
    ASSERT_TRUE(layout);
    EXPECT_EQ(to_json(*layout).dump(), to_json(c.expected).dump());
  }
}

TEST(NotchLayout, JsonHasTheElevenKeysInOrder) {
  EXPECT_EQ(to_json(*notch_layout_of(platform::notched_builtin_screen())).dump(),
            R"({"hasNotch":true,"safeTopPx":74,"safeLeftPx":0,"safeRightPx":0,"notchWidthPx":376,"barTopPx":74,)"
            R"("barCollapsedHeightLogical":91.0,"useOverlay":false,"menuBarHeightPx":74,)"
            R"("contentPaddingTopLogical":37.0,"notchWidthLogical":188.0})");
}

TEST(NotchLayout, OddNumbersNeverMisbehave) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();

  Screen s = platform::notched_builtin_screen();
  s.safe_area.top = nan;
  s.safe_area.left = 1e300;
  s.safe_area.right = -1e300;
  auto layout = notch_layout_of(s);
  ASSERT_TRUE(layout);
  EXPECT_FALSE(layout->has_notch);
  EXPECT_EQ(layout->safe_top_px, 0);
  EXPECT_EQ(layout->safe_left_px, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(layout->safe_right_px, std::numeric_limits<std::int32_t>::min());

  s = platform::notched_builtin_screen();
  s.safe_area.top = inf;
  layout = notch_layout_of(s);
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->has_notch);
  EXPECT_EQ(layout->safe_top_px, std::numeric_limits<std::int32_t>::max());
  const auto j = to_json(*layout);
  EXPECT_TRUE(j["barCollapsedHeightLogical"].is_null());
  EXPECT_TRUE(j["contentPaddingTopLogical"].is_null());

  s.backing_scale = nan;
  EXPECT_FALSE(notch_layout_of(s));
  s.backing_scale = 0;
  EXPECT_FALSE(notch_layout_of(s));
}

TEST(NotchLayout, OffTheMainThreadTheDefaultsAreSent) {
  test::ShellApp shell;
  std::optional<NotchLayout> from_worker = NotchLayout{};
  std::thread([&] { from_worker = compute_notch_layout(shell.app()); }).join();
  EXPECT_FALSE(from_worker);

  EXPECT_TRUE(shell.on_main([&] { return compute_notch_layout(shell.app()).has_value(); }));
  emit_notch_layout(shell.app());  // from the test thread: defaults
  shell.on_main([&] { emit_notch_layout(shell.app()); });
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "bar:notch-layout " + to_json(NotchLayout{}).dump());
  EXPECT_EQ(events[1], "bar:notch-layout " + to_json(*notch_layout_of(platform::notched_builtin_screen())).dump());
  EXPECT_EQ(to_json(NotchLayout{}).dump(),
            R"({"hasNotch":false,"safeTopPx":0,"safeLeftPx":0,"safeRightPx":0,"notchWidthPx":0,"barTopPx":54,)"
            R"("barCollapsedHeightLogical":54.0,"useOverlay":false,"menuBarHeightPx":28,)"
            R"("contentPaddingTopLogical":28.0,"notchWidthLogical":0.0})");
}

TEST(NotchLayout, UnreadableScreensAreUnavailable) {
  test::ShellApp shell;
  shell.screens().set_failure("no window server");
  EXPECT_FALSE(shell.on_main([&] { return compute_notch_layout(shell.app()).has_value(); }));
  shell.screens().set_failure(std::nullopt);
  shell.screens().set_main_index(std::nullopt);
  EXPECT_FALSE(shell.on_main([&] { return compute_notch_layout(shell.app()).has_value(); }));
}

}  // namespace
}  // namespace talvex::shell
