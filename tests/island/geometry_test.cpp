#include "island/geometry.h"

#include <gtest/gtest.h>

#include "island_model/eyes_metrics.h"
#include "rig.h"

namespace talvex::island {
namespace {

TEST(IslandGeometry, ScreensAndNotchOverrides) {
  platform::Screen narrow_notch = notched_screen(1512, 982, 32, 212);
  narrow_notch.auxiliary_top_left_width = 720;
  narrow_notch.auxiliary_top_right_width = 720;  // 72 points between them
  platform::Screen one_side = notched_screen(1512, 982, 32, 212);
  one_side.auxiliary_top_right_width.reset();
  struct Case {
    const char* name;
    std::vector<platform::Screen> screens;
    std::string override_text;
    double top, notch;
  };
  const std::vector<Case> cases = {
      {"no screen", {}, "200x32", 24, 0},
      {"notched screen", {notched_screen(1512, 982, 32, 212)}, "", 32, 212},
      {"notched screen ignores the override", {notched_screen(1512, 982, 32, 212)}, "200x40", 32, 212},
      {"notch narrower than 80", {narrow_notch}, "", 32, 0},
      {"notch with one side area", {one_side}, "", 32, 0},
      {"24-point menu bar", {plain_screen(1920, 1080, 24)}, "", 24, 0},
      {"hidden menu bar", {plain_screen(1920, 1080, 0)}, "", 24, 0},
      {"menu bar of 19", {plain_screen(1920, 1080, 19)}, "", 24, 0},
      {"menu bar of 30", {plain_screen(1920, 1080, 30)}, "", 30, 0},
      {"200x32", {plain_screen(1920, 1080)}, "200x32", 32, 200},
      {"empty pieces dropped", {plain_screen(1920, 1080)}, "x200xx32x", 32, 200},
      {"60x32", {plain_screen(1920, 1080)}, "60x32", 24, 0},
      {"200x10", {plain_screen(1920, 1080)}, "200x10", 24, 0},
      {"200", {plain_screen(1920, 1080)}, "200", 24, 0},
      {"200X32", {plain_screen(1920, 1080)}, "200X32", 24, 0},
      {"three numbers", {plain_screen(1920, 1080)}, "200x32x5", 24, 0},
      {"a piece that is no number", {plain_screen(1920, 1080)}, "200xabcx32", 32, 200},
      {"infx32", {plain_screen(1920, 1080)}, "infx32", 24, 0},
      {"200xnan", {plain_screen(1920, 1080)}, "200xnan", 24, 0},
      {"only the first screen counts", {plain_screen(1920, 1080), notched_screen(1512, 982, 32, 212)}, "", 24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IslandGeometry g = IslandGeometry::current(c.screens, c.override_text);
    EXPECT_EQ(g.topHeight, c.top);
    EXPECT_EQ(g.notchWidth, c.notch);
    EXPECT_EQ(g.screenFrame, c.screens.empty() ? platform::Rect{} : c.screens[0].frame);
  }
}

TEST(IslandResize, GrowsAtOnceAndShrinksAfterTheAnimation) {
  test::Rig rig;
  rig.start();
  // Started: placed at the collapsed size, centred at the top.
  EXPECT_EQ(rig.panel().frame(), (platform::Rect{660, 876, 120, 24}));
  const std::size_t before = rig.panel().frames().size();

  std::vector<ModelChange> changes;
  rig.model().observe([&](const ModelChange& c) {
    if (c.field == ModelField::ShapeSize) changes.push_back(c);
  });
  rig.collapsed = {428, 300};
  rig.controller->resize(true);
  EXPECT_EQ(rig.model().shapeSize().width, 444);
  EXPECT_EQ(rig.model().shapeSize().height, 300);
  EXPECT_EQ(changes, (std::vector<ModelChange>{{ModelField::ShapeSize, true}}));
  EXPECT_EQ(rig.panel().frame(), (platform::Rect{498, 600, 444, 300}));
  rig.queue->advance(0.44);
  EXPECT_EQ(rig.panel().frames().size(), before + 1);
  rig.queue->advance(0.02);
  EXPECT_EQ(rig.panel().frames().size(), before + 2);
  EXPECT_EQ(rig.panel().frame(), (platform::Rect{498, 600, 444, 300}));

  rig.collapsed = {104, 24};
  rig.controller->resize(true);
  EXPECT_EQ(rig.panel().frame(), (platform::Rect{498, 600, 444, 300}));  // the old shape still fits
  rig.queue->advance(0.46);
  EXPECT_EQ(rig.panel().frame(), (platform::Rect{660, 876, 120, 24}));
}

TEST(IslandResize, TwoChangesWithinTheAnimationShrinkOnce) {
  test::Rig rig;
  rig.start();
  rig.collapsed = {428, 300};
  rig.controller->resize(true);
  rig.queue->advance(0.5);
  rig.collapsed = {204, 100};
  rig.controller->resize(true);
  rig.queue->advance(0.2);
  rig.collapsed = {104, 24};
  rig.controller->resize(true);
  const std::size_t before = rig.panel().frames().size();
  rig.queue->advance(1);
  ASSERT_EQ(rig.panel().frames().size(), before + 1);
  EXPECT_EQ(rig.panel().frame(), (platform::Rect{660, 876, 120, 24}));
}

TEST(IslandResize, HalfAPointChangesNothing) {
  test::Rig rig;
  rig.start();
  const std::size_t before = rig.panel().frames().size();
  rig.collapsed = {104.4, 24.4};  // ceil: 121 x 25
  rig.controller->resize(true);
  EXPECT_EQ(rig.model().shapeSize().width, 121);
  rig.collapsed = {104.9, 24.9};  // still 121 x 25
  rig.controller->resize(true);
  rig.queue->advance(1);
  EXPECT_EQ(rig.panel().frames().size(), before + 2);
}

TEST(IslandResize, ReplyCap) {
  test::Rig rig;
  rig.start();
  rig.controller->setExpanded(true, true);
  rig.controller->toggleReply("j");  // no such job needed: the cap reads the open reply only
  // 320 + 900 - 32 - 700 = 488, clamped to 320: no change, one measure.
  rig.expanded = {428, 700};
  rig.measures = 0;
  rig.controller->resize(false);
  EXPECT_EQ(rig.model().replyMaxHeight(), 320);
  EXPECT_EQ(rig.measures, 1);
  // Taller content lowers the cap and measures once more.
  rig.expanded = {428, 1000};
  rig.controller->resize(false);
  EXPECT_EQ(rig.model().replyMaxHeight(), 188);
  EXPECT_EQ(rig.measures, 3);
  rig.expanded = {428, 2000};
  rig.controller->resize(false);
  EXPECT_EQ(rig.model().replyMaxHeight(), 120);
}

TEST(IslandController, EyesLocation) {
  test::Rig rig;
  rig.start();
  // Collapsed, no notch: the left end of the shape, padding 14 while idle, half the pair of 24-point eyes.
  auto p = rig.controller->eyesLocation();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 720 - 60 + 8 + 14 + 14);
  EXPECT_EQ(p->y, 900 - 12);
  rig.update({{"status", "working"}});
  EXPECT_EQ(rig.controller->eyesLocation()->x, 720 - 60 + 8 + 12 + 14);
  rig.controller->setExpanded(true, false);
  EXPECT_EQ(rig.controller->eyesLocation()->x, 720 - 185);
  EXPECT_EQ(rig.controller->eyesLocation()->y, 900 - 14 - 18);

  rig.screens->set_screens({notched_screen(1512, 982, 32, 212)});
  EXPECT_EQ(rig.controller->eyesLocation()->y, 982 - 38 - 18);
  rig.controller->setExpanded(false, false);
  EXPECT_EQ(rig.controller->eyesLocation()->x, 756 - 106 - 20);
  EXPECT_EQ(rig.controller->eyesLocation()->y, 982 - 16);
  EXPECT_TRUE(rig.eyes->folds_when_asleep());
  EXPECT_EQ(rig.eyes->locate()->x, 756 - 106 - 20);

  rig.screens->set_screens({});
  EXPECT_FALSE(rig.controller->eyesLocation());
}

TEST(IslandController, ScreenChangesReplaceTheGeometryAndPlaceThePanel) {
  test::Rig rig;
  rig.start();
  int geometry_changes = 0;
  rig.model().observe([&](const ModelChange& c) { geometry_changes += c.field == ModelField::Geometry; });
  rig.screens->set_screens({plain_screen(1440, 900)});
  EXPECT_EQ(geometry_changes, 0);
  rig.screens->set_screens({plain_screen(1920, 1080)});
  EXPECT_EQ(geometry_changes, 1);
  EXPECT_EQ(rig.panel().frame(), (platform::Rect{900, 1056, 120, 24}));
  rig.notch = "300x40";
  rig.controller->screenParametersChanged();
  EXPECT_EQ(rig.model().geometry().notchWidth, 300);
  EXPECT_EQ(rig.model().shapeSize().height, 40);
}

}  // namespace
}  // namespace talvex::island
