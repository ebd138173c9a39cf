// The island's views in its (simulated) panel: one rebuild per main-queue
// turn, the pointer reaching the buttons, the menu and the painted picture.

#include "island/host.h"

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "island/views.h"
#include "rig.h"

namespace talvex::island {
namespace {

using test::Rig;

// The module's shared controller on the rig's ports with the views on: the
// collapsed island's click goes to the shared controller.
struct HostedIsland {
  Rig rig;
  HostedIsland() {
    IslandPorts ports = rig.ports();
    ports.views = true;
    ports.frame_clock = [q = rig.queue] { return q->now(); };
    ports.measure = [](const IslandViewModel& m) { return content_size(m); };
    configure_island(ports);
    IslandController::reset_shared();
    rig.controller = IslandController::shared();
    rig.controller->start(&test::record_action);
  }
  ~HostedIsland() {
    IslandController::reset_shared();
    configure_island({});
  }
  IslandHost& host() { return *rig.controller->host(); }
  platform::SimulatedIslandPanel& panel() { return rig.panel(); }
  void press(double x, double y, int button = 1) {
    panel().pointer({platform::IslandPointer::Kind::press, x, y, button});
  }
  void release(double x, double y, int button = 1) {
    panel().pointer({platform::IslandPointer::Kind::release, x, y, button});
  }
  // The middle of a laid-out node, in panel points.
  std::optional<viewkit::Point> centre_of(const std::string& id) {
    std::optional<viewkit::Point> at;
    std::function<void(const viewkit::Placed&)> seek = [&](const viewkit::Placed& p) {
      if (p.node->id == id) at = viewkit::Point{p.frame.x + p.frame.width / 2, p.frame.y + p.frame.height / 2};
      for (const auto& c : p.children) seek(c);
    };
    seek(host().surface().placed());
    return at;
  }
  // The middle of the island's outline, in panel points.
  viewkit::Point middle() {
    const Size s = rig.model().shapeSize();
    return {s.width / 2, s.height / 2};
  }
};

TEST(IslandHost, BuildsOnceAtStartAndOncePerTurnAfterChanges) {
  HostedIsland island;
  EXPECT_EQ(island.host().builds(), 1u);
  EXPECT_NE(island.host().surface().root(), nullptr);
  island.rig.queue->run_due();
  const std::size_t before = island.host().builds();

  island.rig.update({{"status", "working"}, {"label", "Reading mail"}});
  island.rig.model().set_show_settings(true);
  island.rig.model().set_draft("hi");
  EXPECT_EQ(island.host().builds(), before) << "nothing is rebuilt inside the turn";
  island.rig.queue->run_due();
  EXPECT_EQ(island.host().builds(), before + 1);
  EXPECT_GE(island.panel().redraws(), 1u);
  const auto texts = viewkit::texts(island.host().surface().root());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Reading mail"), texts.end());

  island.rig.queue->run_due();
  EXPECT_EQ(island.host().builds(), before + 1) << "a quiet turn builds nothing";
}

TEST(IslandHost, AClickOnTheCollapsedIslandExpandsItAndAReleaseOutsideDoesNot) {
  HostedIsland island;
  island.rig.queue->run_due();
  island.rig.take_actions();
  const auto at = island.middle();

  island.press(at.x, at.y);
  island.release(at.x + 2000, at.y);
  EXPECT_FALSE(island.rig.model().expanded());

  island.press(at.x, at.y, 2);
  island.release(at.x, at.y, 2);
  EXPECT_FALSE(island.rig.model().expanded()) << "only the primary button clicks";

  island.press(at.x, at.y);
  island.release(at.x, at.y);
  EXPECT_TRUE(island.rig.model().expanded());
  EXPECT_TRUE(island.panel().is_key()) << "the click expands with focus";
  EXPECT_EQ(island.rig.take_actions(), (std::vector<std::string>{R"({"type":"expanded","value":true})"}));
  island.rig.queue->run_due();
  const auto texts = viewkit::texts(island.host().surface().root());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "What can I do for you?"), texts.end());
}

// Expanding animates: the frame timer runs while the island moves and stops
// once it settled; the pointer over a header button hovers it.
TEST(IslandHost, AnimatedChangesTickUntilSettledAndThePointerHovers) {
  HostedIsland island;
  island.rig.queue->run_due();
  EXPECT_FALSE(island.host().ticking());
  island.rig.controller->setExpanded(true, true);
  island.rig.queue->run_due();
  EXPECT_TRUE(island.host().ticking());
  const std::size_t redraws = island.panel().redraws();
  island.rig.queue->advance(0.1);
  EXPECT_GT(island.panel().redraws(), redraws + 3) << "about one repaint per frame";
  island.rig.queue->advance(1.0);
  EXPECT_FALSE(island.host().ticking());

  const auto button = island.centre_of("header.close");
  ASSERT_TRUE(button);
  const double bx = button->x, by = button->y;
  island.panel().pointer({platform::IslandPointer::Kind::motion, bx, by});
  EXPECT_EQ(island.host().surface().hovered(), std::optional<std::string>("header.close"));
  island.panel().pointer({platform::IslandPointer::Kind::leave, bx, by});
  EXPECT_EQ(island.host().surface().hovered(), std::nullopt);
}

// A click into the composer focuses it: the panel's keys and its input
// method's text edit the draft; without the panel being key nothing types.
TEST(IslandHost, KeysAndTheInputMethodTypeIntoTheFocusedComposer) {
  HostedIsland island;
  using Key = platform::IslandKey;
  EXPECT_FALSE(island.panel().key({Key::Name::character, "x"})) << "not key";
  island.rig.controller->setExpanded(true, false);
  island.rig.queue->run_due();
  EXPECT_FALSE(island.panel().is_key());
  const auto field = island.centre_of("composer.field");
  ASSERT_TRUE(field);
  island.press(field->x, field->y);
  island.release(field->x, field->y);
  island.rig.queue->run_due();
  ASSERT_TRUE(island.panel().is_key()) << "a click into the field makes the panel key";
  EXPECT_TRUE(island.panel().key({Key::Name::character, "h"}));
  island.panel().content().commit("é");
  island.rig.queue->run_due();
  EXPECT_EQ(island.rig.model().draft(), "hé");
  EXPECT_TRUE(island.panel().key({Key::Name::backspace, ""}));
  island.rig.queue->run_due();
  EXPECT_EQ(island.rig.model().draft(), "h");
  ASSERT_TRUE(island.panel().content().caret);
  EXPECT_TRUE(island.panel().content().caret().has_value());
}

TEST(IslandHost, ExpandingWithFocusFocusesTheComposerAndReturnSubmits) {
  HostedIsland island;
  island.rig.queue->run_due();
  // The expansion and the focus request come in one turn, one rebuild.
  island.rig.controller->setExpanded(true, true);
  island.rig.queue->run_due();
  ASSERT_EQ(island.host().surface().focused_field(), "composer.field");
  EXPECT_TRUE(island.rig.model().composerFocused());
  island.rig.take_actions();
  using Key = platform::IslandKey;
  island.panel().content().commit("hello");
  island.rig.queue->run_due();
  EXPECT_TRUE(island.panel().key({Key::Name::enter, ""}));
  EXPECT_EQ(island.rig.take_actions(), (std::vector<std::string>{R"({"text":"hello","type":"submit"})"}));
  EXPECT_EQ(island.rig.model().draft(), "");
}

// The gear opens the settings panel and the panel grows to hold it; closing
// it shrinks the panel back once the animation is over.
TEST(IslandHost, TheGearRefitsThePanelToTheSettings) {
  HostedIsland island;
  island.rig.controller->setExpanded(true, false);
  island.rig.queue->advance(1.0);
  const Size closed = island.rig.model().shapeSize();
  const auto gear = island.centre_of("header.settings");
  ASSERT_TRUE(gear);
  island.press(gear->x, gear->y);
  island.release(gear->x, gear->y);
  ASSERT_TRUE(island.rig.model().showSettings());
  const Size open = fit_shape_size(island.rig.model(), content_size);
  EXPECT_GT(open.height, closed.height + 100) << "the three rows and two buttons";
  EXPECT_EQ(island.rig.model().shapeSize().height, open.height);
  EXPECT_GE(island.panel().frame().height, open.height) << "the panel grows at once";
  island.rig.queue->advance(1.0);
  EXPECT_EQ(island.panel().frame().height, open.height);
  for (const char* id : {"row.voice", "row.speak", "row.eyes", "settings.use_bar", "settings.all"}) {
    const auto at = island.centre_of(id);
    ASSERT_TRUE(at) << id;
    EXPECT_LT(at->y, island.panel().frame().height) << id;
  }

  const auto again = island.centre_of("header.settings");
  island.press(again->x, again->y);
  island.release(again->x, again->y);
  EXPECT_FALSE(island.rig.model().showSettings());
  EXPECT_EQ(island.rig.model().shapeSize().height, closed.height);
  island.rig.queue->advance(1.0);
  EXPECT_EQ(island.panel().frame().height, closed.height);
}

TEST(IslandHost, TheMenuAndItsActionsComeFromTheTreeAtThePoint) {
  HostedIsland island;
  island.rig.take_actions();
  const auto at = island.middle();
  auto entries = island.panel().content().menu(at.x, at.y);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].title, "Open the Talvex bar");
  EXPECT_EQ(entries[1].title, "Use the bar instead of the island");
  EXPECT_EQ(entries[2].title, "Hide the eyes");
  ASSERT_TRUE(entries[1].action);
  entries[1].action();
  EXPECT_EQ(island.rig.take_actions(), (std::vector<std::string>{R"({"type":"use_bar"})"}));
}

TEST(IslandHost, PaintsTheBlackOutlineOnAClearPanel) {
  HostedIsland island;
  const Size s = island.rig.model().shapeSize();
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w * scale),
                                                         static_cast<int>(h * scale));
    cairo_surface_set_device_scale(target, scale, scale);
    cairo_t* cr = cairo_create(target);
    island.panel().content().draw(cr, w, h);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    const unsigned char* data = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    auto alpha = [&](double x, double y) {
      return data[static_cast<int>(y * scale) * stride + static_cast<int>(x * scale) * 4 + 3];
    };
    EXPECT_EQ(alpha(w / 2.0, 2), 255) << "the body under the notch is opaque";
    EXPECT_EQ(alpha(w - 1, h - 1), 0) << "outside the rounded corner is clear";
    cairo_surface_destroy(target);
  }
}

// Drawn through a clip, the panel gets the same pixels inside it as a whole
// draw and keeps its own outside it.
TEST(IslandHost, ADrawThroughAClipPaintsOnlyTheClip) {
  HostedIsland island;
  const Size s = island.rig.model().shapeSize();
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  struct Clip {
    double x, y, width, height;
  };
  for (double scale : {1.0, 2.0}) {
    for (const Clip clip : {Clip{w / 2.0 - 10, 0, 20, 12}, Clip{-5, -5, 30, h + 10.0}, Clip{w - 3.0, h - 3.0, 50, 50}}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", clip at " << clip.x << "," << clip.y);
      auto paint = [&](bool clipped) {
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w * scale),
                                                             static_cast<int>(h * scale));
        cairo_surface_set_device_scale(target, scale, scale);
        cairo_t* cr = cairo_create(target);
        cairo_set_source_rgba(cr, 1, 0, 0, 1);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        if (clipped) {
          cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
          cairo_clip(cr);
        } else {
          cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
          cairo_paint(cr);
          cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        island.panel().content().draw(cr, w, h);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        return target;
      };
      cairo_surface_t* whole = paint(false);
      cairo_surface_t* part = paint(true);
      const int stride = cairo_image_surface_get_stride(whole);
      const auto* a = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(whole));
      const auto* b = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(part));
      int differ = 0, touched = 0;
      for (int y = 0; y < static_cast<int>(h * scale); ++y) {
        for (int x = 0; x < static_cast<int>(w * scale); ++x) {
          const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
          const bool inside = px >= clip.x && px < clip.x + clip.width && py >= clip.y && py < clip.y + clip.height;
          const std::uint32_t p = b[y * stride / 4 + x];
          if (inside && p != a[y * stride / 4 + x]) ++differ;
          if (!inside && p != 0xffff0000u) ++touched;
        }
      }
      EXPECT_EQ(differ, 0) << "inside the clip the pixels are the whole draw's";
      EXPECT_EQ(touched, 0) << "outside the clip nothing is painted";
      cairo_surface_destroy(whole);
      cairo_surface_destroy(part);
    }
  }
}

}  // namespace
}  // namespace talvex::island
