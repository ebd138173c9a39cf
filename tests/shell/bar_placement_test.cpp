#include "shell/bar_placement.h"

#include <thread>

#include <gtest/gtest.h>

#include "common/log.h"
#include "shell/notch_layout.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

struct Geometry {
  double x, y, width, height;
};

Geometry geometry(test::ShellApp& shell) {
  const auto r = shell.record();
  const Point p = r.position.value_or(Point{-1, -1});
  return {p.x, p.y, r.size.width, r.size.height};
}

void expect_geometry(test::ShellApp& shell, Geometry want) {
  const Geometry got = geometry(shell);
  EXPECT_DOUBLE_EQ(got.x, want.x);
  EXPECT_DOUBLE_EQ(got.y, want.y);
  EXPECT_DOUBLE_EQ(got.width, want.width);
  EXPECT_DOUBLE_EQ(got.height, want.height);
}

void put(test::ShellApp& shell, Geometry g) {
  shell.on_main([&] {
    (void)shell.windows().set_size("main", Size{g.width, g.height});
    (void)shell.windows().set_position("main", Point{g.x, g.y});
  });
}

platform::Screen plain_1x(double w, double h, double menu) { return platform::plain_screen(w, h, menu, 1); }

// 1920 x 1080 with a 400-point panel down the left edge.
platform::Screen paneled_left() {
  platform::Screen s = platform::plain_screen(1920, 1080, 0, 1);
  s.visible_frame = {400, 0, 1520, 1080};
  return s;
}

TEST(BarPlacement, GeometryOfEachMode) {
  struct Case {
    const char* name;
    platform::Screen screen;
    bool notch_style;
    bool modal;
    bool overlay;
    Geometry want;
  };
  const Case cases[] = {
      // Centred at 2x, the top edge 4 points above the screen's top.
      {"notch style at 2x", platform::notched_builtin_screen(), true, false, false, {376, -4, 760, 101}},
      // max(24, 54) + 8 pixels below the monitor's top.
      {"menu bar 24 px, no notch style", plain_1x(1920, 1080, 24), false, false, false, {580, 62, 760, 54}},
      // 1280 x 800 pixels at scale 2 are 640 points: the bar once ran off both
      // sides; 8 points are left at each.
      {"1280x800 at 2x, no notch style", platform::plain_screen(640, 400, 0, 2), false, false, false, {8, 31, 624, 54}},
      // At the work area's top, below the menu bar.
      {"first-run modal", platform::notched_builtin_screen(), true, true, false, {396, 37, 720, 920}},
      // 3024 x 1964 pixels at scale 2.
      {"first-run overlay", platform::notched_builtin_screen(), true, false, true, {-2, -4, 1516, 986}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ShellApp shell({test::window("main")}, {c.screen});
    bar_ui_flags().notch_style = c.notch_style;
    bar_ui_flags().first_run_modal = c.modal;
    bar_ui_flags().first_run_overlay = c.overlay;
    put(shell, {10, 10, 300, 200});
    shell.on_main([&] {
      if (c.modal) return (void)apply_first_run_modal_size(shell.app(), "main");
      if (c.overlay) return (void)fit_bar_to_primary_monitor(shell.app(), "main");
      (void)apply_bar_size(shell.app(), "main", true);
    });
    expect_geometry(shell, c.want);
    // Whatever the mode, the sizing step leaves a first-run bar alone.
    if (c.modal || c.overlay) {
      EXPECT_TRUE(shell.on_main([&] { return apply_bar_size(shell.app(), "main", true).ok(); }));
      expect_geometry(shell, c.want);
    }
  }
}

// The island stays in sight on the first run: the modal hangs 8 points
// below it, shortened and narrowed to what the work area leaves, at any
// scale.
TEST(BarPlacement, TheFirstRunModalHangsBelowTheIsland) {
  struct Case {
    const char* name;
    platform::Screen screen;
    double island;
    Geometry want;
  };
  const Case cases[] = {
      {"notched at 2x", platform::notched_builtin_screen(), 37, {396, 45, 720, 920}},
      // 1920 x 1080 pixels at scale 2: 540 points high.
      {"small at 2x", platform::plain_screen(960, 540, 24, 2), 32, {120, 40, 720, 492}},
      {"no island", platform::notched_builtin_screen(), 0, {396, 37, 720, 920}},
      // 1280 x 800 pixels at scale 2: 640 x 400 points, narrower than the modal.
      {"1280x800 at 2x", platform::plain_screen(640, 400, 0, 2), 24, {8, 32, 624, 360}},
      {"1280x800 at 2x, no island", platform::plain_screen(640, 400, 0, 2), 0, {8, 0, 624, 392}},
      {"1280x800 at 1x", platform::plain_screen(1280, 800, 27, 1), 24, {280, 32, 720, 760}},
      {"a panel at the left", paneled_left(), 24, {800, 32, 720, 920}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ShellApp shell({test::window("main")}, {c.screen});
    shell.island().is_active = c.island > 0;
    shell.island().height = c.island;
    bar_ui_flags().first_run_modal = true;
    put(shell, {10, 10, 300, 200});
    EXPECT_TRUE(shell.on_main([&] { return apply_first_run_modal_size(shell.app(), "main").ok(); }));
    expect_geometry(shell, c.want);
    // Whole inside the work area.
    const Geometry got = geometry(shell);
    const auto& v = c.screen.visible_frame;
    const double area_top = c.screen.frame.height - (v.y + v.height);
    EXPECT_GE(got.x, v.x);
    EXPECT_LE(got.x + got.width, v.x + v.width);
    EXPECT_GE(got.y, area_top);
    EXPECT_LE(got.y + got.height, area_top + v.height);
  }
}

TEST(BarPlacement, ModeDecision) {
  enum Flag { None, Moveable, Overlay, Modal, Popover };
  struct Case {
    const char* name;
    platform::Screen screen;
    Flag flag;
    bool notch_style;
    Geometry start;
    Geometry want;
    bool layout_sent;
  };
  const Geometry odd{10, 10, 300, 200};
  const Case cases[] = {
      {"moveable", platform::notched_builtin_screen(), Moveable, true, odd, odd, false},
      {"overlay over the monitor already", platform::notched_builtin_screen(), Overlay, true, {0, 0, 1500, 900},
       {0, 0, 1500, 900}, false},
      {"overlay", platform::notched_builtin_screen(), Overlay, true, odd, {-2, -4, 1516, 986}, false},
      {"modal", platform::notched_builtin_screen(), Modal, true, odd, {396, 37, 720, 920}, false},
      {"popover under the notch", platform::notched_builtin_screen(), Popover, true, odd, {606, -4, 300, 200}, true},
      {"popover without the notch style", platform::notched_builtin_screen(), Popover, false, odd, odd, false},
      {"collapsed", platform::notched_builtin_screen(), None, true, odd, {376, -4, 760, 101}, false},
      // The notch's top inset (74 px) + 8 below the top.
      {"collapsed, notch style off, notched screen", platform::notched_builtin_screen(), None, false, odd,
       {376, 41, 760, 54}, false},
      {"collapsed, notch style off, no notch", plain_1x(1920, 1080, 24), None, false, odd, odd, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ShellApp shell({test::window("main")}, {c.screen});
    auto& flags = bar_ui_flags();
    flags.notch_style = c.notch_style;
    flags.moveable = c.flag == Moveable;
    flags.first_run_overlay = c.flag == Overlay;
    flags.first_run_modal = c.flag == Modal;
    flags.popover_expanded = c.flag == Popover;
    put(shell, c.start);
    shell.clear_events();
    shell.on_main([&] { place_bar_for_mode(shell.app(), "main"); });
    expect_geometry(shell, c.want);
    bool sent = false;
    for (const auto& e : shell.events()) sent = sent || e.starts_with("bar:notch-layout ");
    EXPECT_EQ(sent, c.layout_sent);
  }
}

TEST(BarPlacement, DefaultPlaceToleranceIs24Pixels) {
  struct Case {
    int shift_px;
    bool force;
    bool moved_back;
  };
  const Case cases[] = {{24, false, false}, {25, false, true}, {24, true, true}, {0, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.shift_px << " px, force " << c.force);
    test::ShellApp shell;
    ASSERT_TRUE(shell.on_main([&] { return apply_bar_size(shell.app(), "main", true).ok(); }));
    expect_geometry(shell, {376, -4, 760, 101});
    EXPECT_TRUE(shell.on_main([&] { return bar_at_default_place(shell.app(), "main"); }));
    // Off by a few pixels sideways, and 20 pixels too short.
    shell.on_main([&] {
      (void)shell.windows().set_physical_position("main", {752 + c.shift_px, -8});
      (void)shell.windows().set_size("main", Size{760, 91});
    });
    ASSERT_TRUE(shell.on_main([&] { return apply_bar_size(shell.app(), "main", c.force).ok(); }));
    if (c.moved_back) {
      expect_geometry(shell, {376, -4, 760, 101});
    } else {
      expect_geometry(shell, {376 + c.shift_px / 2.0, -4, 760, 91});
    }
  }
}

TEST(BarPlacement, CoverRatioIsStrict) {
  struct Case {
    const char* name;
    double monitor_width;
    Size bar;
    bool covers;
  };
  const Case cases[] = {
      {"exactly 0.88", 1000, {880, 880}, false},
      {"just above", 1000, {881, 881}, true},
      {"one side only", 1000, {1000, 880}, false},
      {"monitor of width 0", 0, {881, 881}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ShellApp shell({test::window("main")}, {plain_1x(c.monitor_width, 1000, 0)});
    shell.on_main([&] { (void)shell.windows().set_size("main", c.bar); });
    EXPECT_EQ(shell.on_main([&] { return bar_covers_monitor(shell.app(), "main"); }), c.covers);
  }
  test::ShellApp shell;
  shell.windows().fail(runtime::WindowCall::PrimaryMonitor, "no monitor answer");
  EXPECT_FALSE(shell.on_main([&] { return bar_covers_monitor(shell.app(), "main"); }));
  EXPECT_EQ(shell.on_main([&] { return fit_bar_to_primary_monitor(shell.app(), "main").error(); }),
            "overlay: primary_monitor failed: no monitor answer");
}

TEST(BarPlacement, GeometryErrorsNameTheirStep) {
  test::ShellApp shell;
  shell.windows().fail(runtime::WindowCall::SetSize, "too big");
  EXPECT_EQ(shell.on_main([&] { return apply_bar_size(shell.app(), "main", true).error(); }),
            "Failed to resize bar window: too big");
  EXPECT_EQ(shell.on_main([&] { return apply_first_run_modal_size(shell.app(), "main").error(); }),
            "first-run modal: set_size failed: too big");
  EXPECT_EQ(shell.on_main([&] { return fit_bar_to_primary_monitor(shell.app(), "main").error(); }),
            "overlay: set_size failed: too big");
  shell.windows().fail(runtime::WindowCall::SetSize, std::nullopt);

  bar_ui_flags().notch_style = false;
  shell.windows().fail(runtime::WindowCall::SetPosition, "refused");
  EXPECT_EQ(shell.on_main([&] { return position_bar_under_notch(shell.app(), "main").error(); }),
            "Failed to position bar window: refused");
  EXPECT_EQ(shell.on_main([&] { return fit_bar_to_primary_monitor(shell.app(), "main").error(); }),
            "overlay: set_position failed: refused");
  bar_ui_flags().notch_style = true;
  EXPECT_EQ(shell.on_main([&] { return position_bar_under_notch(shell.app(), "main").error(); }), "refused");

  shell.screens().set_main_index(std::nullopt);
  EXPECT_EQ(shell.on_main([&] { return position_bar_under_notch(shell.app(), "main").error(); }),
            "macos_bar_window: no main screen");
}

TEST(BarPlacement, PanelStyleKeepsExistingBitsAndRepeatsCleanly) {
  test::ShellApp shell;
  shell.on_main([&] {
    (void)shell.windows().set_property("main", "styleMask", 1);
    (void)shell.windows().set_property("main", "collectionBehavior", 1u << 9);
  });
  shell.on_main([&] { configure_bar_panel(shell.app(), "main"); });
  const auto once = shell.record().properties;
  shell.on_main([&] { configure_bar_panel(shell.app(), "main"); });
  EXPECT_EQ(shell.record().properties, once);
  EXPECT_EQ(once.at("styleMask"), 1u | 0x8080u);
  EXPECT_EQ(once.at("collectionBehavior"), (1u << 9) | 0x151u);
  EXPECT_EQ(once.at("level"), 101);
  EXPECT_EQ(once.at("shadow"), false);
  EXPECT_EQ(once.at("opaque"), false);
  EXPECT_EQ(once.at("titlebarAppearsTransparent"), true);
  // What the desktop applies: kept above, on every workspace.
  EXPECT_EQ(once.at("alwaysOnTop"), true);
  EXPECT_EQ(once.at("visibleOnAllWorkspaces"), true);
}

TEST(BarPlacement, NoNativeWindowWarnsAndMovesNothing) {
  test::ShellApp shell;
  install_shell_platform(shell.app(), {});  // already installed: kept
  shell_platform(shell.app()).native_window = [](runtime::App&, const std::string&) {
    return std::shared_ptr<platform::NativeWindow>();
  };
  put(shell, {10, 10, 300, 200});
  log::Capture capture;
  shell.on_main([&] { configure_bar_panel(shell.app(), "main"); });
  EXPECT_TRUE(capture.contains("macos_bar_window: ns_window unavailable (is the bar window shown?)"));
  EXPECT_EQ(shell.on_main([&] { return position_bar_under_notch(shell.app(), "main").error(); }),
            "macos_bar_window: ns_window unavailable");
  expect_geometry(shell, {10, 10, 300, 200});
}

TEST(BarPlacement, PositionFromAnotherThreadHopsToTheLoop) {
  test::ShellApp shell;
  put(shell, {10, 10, 760, 101});
  Status from_worker = fail("not run");
  std::thread([&] { from_worker = position_bar_on_main_thread(shell.app(), "main"); }).join();
  EXPECT_TRUE(from_worker.ok());
  expect_geometry(shell, {376, -4, 760, 101});

  shell.stop();
  Status after = position_bar_on_main_thread(shell.app(), "main");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "macos_bar_window: run_on_main_thread failed: the event loop is closed");
}

// Every move of a moveable bar forgets the position a command stored: the
// bar always counts as docked.
TEST(BarPlacement, AMovedBarForgetsItsSavedPosition) {
  test::ShellApp shell;
  shell.on_main([&] {
    runtime::window_control(shell.app()).on_window_event("main", [&](const runtime::WindowEvent& e) {
      on_bar_window_event(shell.app(), "main", e);
    });
  });
  bar_ui_flags().moveable = true;
  store_moved_bar_position({true, 100, 200});
  EXPECT_TRUE(shell.on_main([&] { return restore_custom_bar_position(shell.app(), "main"); }));
  expect_geometry(shell, {50, 100, 800, 600});
  // That very move was a move: the record is gone.
  EXPECT_FALSE(read_moved_bar_position().has_position);
  EXPECT_FALSE(shell.on_main([&] { return restore_custom_bar_position(shell.app(), "main"); }));
  EXPECT_EQ(shell.events(), std::vector<std::string>{"bar:dock-changed true"});

  bar_ui_flags().moveable = false;
  store_moved_bar_position({true, 1, 2});
  put(shell, {5, 5, 300, 200});
  EXPECT_TRUE(read_moved_bar_position().has_position);
}

}  // namespace
}  // namespace talvex::shell
