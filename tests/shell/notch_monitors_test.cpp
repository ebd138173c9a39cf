#include "shell/notch_monitors.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/log.h"
#include "shell/privacy_mode.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using platform::InputEvent;
using platform::InputEventType;
using Lines = std::vector<std::string>;
namespace phase = platform::scroll_phase;

struct Step {
  enum Kind { Move, Wait, Scroll, Click, HideBar } kind;
  double x = 0;
  double y = 0;
  double dy = 0;
  std::uint32_t phase = 0;
};
Step move(double x, double y) { return {Step::Move, x, y}; }
Step wait(double ms) { return {Step::Wait, ms}; }
Step scroll(double dy, std::uint32_t ph = 0) { return {Step::Scroll, 0, 0, dy, ph}; }
Step click() { return {Step::Click}; }
Step hide_bar() { return {Step::HideBar}; }

struct Outcome {
  int shows = 0;
  int hides = 0;
  Lines island;
  int cursors = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "shows " << o.shows << ", hides " << o.hides << ", cursor events " << o.cursors << ", island [";
  for (const auto& c : o.island) os << c << " ";
  return os << "]";
}

// Notched: the cutout spans x 662..850 and y 945..982; the strip x 376..1136.
constexpr double kInX = 756;
constexpr double kInY = 970;

struct Case {
  const char* name;
  bool notch;
  bool island;
  bool privacy;
  bool bar_visible;
  std::vector<Step> script;
  Outcome want;
};

Outcome run(const Case& c) {
  const platform::Screen screen =
      c.notch ? platform::notched_builtin_screen() : platform::plain_screen(1920, 1080, 0, 1);
  test::ShellApp shell({test::window("main", c.bar_visible)}, {screen});
  shell.island().is_active = c.island;
  privacy_mode_flag = c.privacy;
  shell.on_main([&] {
    install_notch_click_monitor(shell.app());
    install_notch_scroll_monitor(shell.app());
    install_notch_hover_monitor(shell.app());
  });
  for (const auto& step : c.script) {
    shell.on_main([&] {
      switch (step.kind) {
        case Step::Move:
          shell.input().set_pointer({step.x, step.y});
          shell.input().inject({InputEventType::MouseMoved});
          break;
        case Step::Wait: shell.clock().advance(std::chrono::milliseconds(static_cast<int>(step.x))); break;
        case Step::Scroll: shell.input().inject({InputEventType::ScrollWheel, step.dy, step.phase}); break;
        case Step::Click: shell.input().inject({InputEventType::LeftMouseUp}, true); break;
        case Step::HideBar: (void)shell.windows().hide("main"); break;
      }
    });
  }
  privacy_mode_flag = false;
  Outcome out;
  for (const auto& e : shell.events()) {
    if (e.starts_with("bar:show ")) ++out.shows;
    if (e == "bar:hide null") ++out.hides;
    if (e.starts_with("bar:cursor-position ")) ++out.cursors;
  }
  out.island = shell.island().calls();
  return out;
}

TEST(NotchGestures, Scripts) {
  const std::vector<Step> reentry_early{move(kInX, kInY), hide_bar(), wait(100), move(kInX, 900), wait(100),
                                        move(kInX, kInY)};
  const std::vector<Step> reentry_late{move(kInX, kInY), hide_bar(), wait(150), move(kInX, 900), wait(150),
                                       move(kInX, kInY)};
  // Over the menu bar beside the notch: in the strip, not in the cutout.
  const std::vector<Step> beside{move(500, 960), wait(400), scroll(12), wait(400), click()};
  const std::vector<Step> swipe_in{move(kInX, kInY), wait(50), scroll(3, phase::kBegan), scroll(4, phase::kChanged),
                                   scroll(4, phase::kChanged), scroll(0, phase::kEnded)};
  const std::vector<Step> swipe_out{move(kInX, kInY), wait(50), scroll(3, phase::kBegan), scroll(4, phase::kChanged),
                                    scroll(4, phase::kChanged), move(kInX, 500), scroll(0, phase::kEnded)};
  const std::vector<Step> wheel_up_twice{move(kInX, 900), wait(50), move(kInX, kInY), scroll(-12), wait(200),
                                         scroll(-12)};
  const std::vector<Step> two_clicks{move(500, 960), click(), wait(300), click()};
  const std::vector<Step> idle_phases{move(500, 960), scroll(20, phase::kStationary), scroll(20, phase::kMayBegin)};
  // No notch, menu bar 0 px: a 24 point strip, y 1056..1080, x 580..1340.
  const std::vector<Step> strip{move(960, 1050), wait(300), move(960, 1060), hide_bar(), wait(300), move(1341, 1060),
                                wait(300), move(960, 1060)};

  const Case cases[] = {
      {"re-entry within 280 ms", true, false, false, false, reentry_early, {1, 0, {}, 3}},
      {"re-entry after 280 ms", true, false, false, false, reentry_late, {2, 0, {}, 3}},
      {"re-entry, privacy on", true, false, true, false, reentry_late, {2, 0, {}, 0}},
      {"entry with the island active", true, true, false, false, reentry_late, {0, 0, {}, 3}},
      {"beside the notch", true, false, false, false, beside, {1, 1, {}, 1}},
      {"beside the notch, island active", true, true, false, false, beside, {0, 0, {"expand", "toggle"}, 1}},
      {"strip with a 0 px menu bar", false, false, false, false, strip, {2, 0, {}, 4}},
      {"3+4+4 ending inside", true, false, true, true, swipe_in, {1, 0, {}, 0}},
      {"3+4+4 ending outside", true, false, true, true, swipe_out, {0, 0, {}, 0}},
      {"-12 twice, 200 ms apart", true, false, true, true, wheel_up_twice, {0, 1, {}, 0}},
      {"two clicks 300 ms apart", true, false, true, false, two_clicks, {1, 0, {}, 0}},
      {"stationary and may-begin", true, false, true, false, idle_phases, {0, 0, {}, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.want);
  }
}

TEST(NotchGestures, CursorValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    const char* payload;
  };
  // The main screen is 1512 points wide at x 0.
  const Case cases[] = {{0, "-1.0"},    {1512, "1.0"},  {756, "0.0"},  {378, "-0.5"},
                        {2400, "1.0"},  {-300, "-1.0"}, {nan, "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    test::ShellApp shell;
    shell.on_main([&] {
      install_notch_hover_monitor(shell.app());
      shell.input().set_pointer({c.x, 100});
      shell.input().inject({InputEventType::MouseMoved});
    });
    EXPECT_EQ(shell.events(), (Lines{std::string("bar:cursor-position ") + c.payload}));
  }
  test::ShellApp shell;
  shell.screens().set_main_index(std::nullopt);
  shell.on_main([&] {
    install_notch_hover_monitor(shell.app());
    shell.input().set_pointer({1080, 100});
    shell.input().inject({InputEventType::MouseMoved});
  });
  EXPECT_EQ(shell.events(), (Lines{"bar:cursor-position 0.5"}));
}

TEST(NotchGestures, AreasAreInclusiveAndNaNIsOutside) {
  test::ShellApp shell;
  struct Case {
    platform::ScreenPoint p;
    bool hover;
    bool zone;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{662, 945}, true, true},  {{850, 982}, true, true},   {{661.9, 960}, false, true}, {{650, 960}, false, true},
      {{376, 945}, false, true}, {{375.9, 960}, false, false}, {{756, 944.9}, false, false}, {{nan, 960}, false, false},
      {{756, nan}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p.x << ", " << c.p.y);
    EXPECT_EQ(shell.on_main([&] { return point_in_hover_area(shell.app(), c.p); }), c.hover);
    EXPECT_EQ(shell.on_main([&] { return point_in_notch_zone(shell.app(), c.p); }), c.zone);
  }
  shell.screens().set_failure("gone");
  EXPECT_FALSE(shell.on_main([&] { return point_in_notch_zone(shell.app(), {756, 970}); }));
}

TEST(NotchGestures, MonitorsComeInPairsWithTheirLines) {
  test::ShellApp shell;
  log::Capture capture;
  shell.on_main([&] {
    install_notch_click_monitor(shell.app());
    install_notch_scroll_monitor(shell.app());
    install_notch_hover_monitor(shell.app());
  });
  const auto installed = shell.input().installed();
  ASSERT_EQ(installed.size(), 6u);
  const std::uint64_t masks[] = {1u << 2, 1u << 22, 1u << 5};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(installed[2 * i].global);
    EXPECT_FALSE(installed[2 * i + 1].global);
    EXPECT_EQ(installed[2 * i].mask, masks[i]);
    EXPECT_EQ(installed[2 * i + 1].mask, masks[i]);
  }
  EXPECT_EQ(capture.messages(), (Lines{"notch click monitor installed for top-center camera strip",
                                       "notch scroll monitor installed (scroll down=show, scroll up=hide)",
                                       "notch hover monitor installed (exact notch cutout = show bar)"}));
}

}  // namespace
}  // namespace talvex::shell
