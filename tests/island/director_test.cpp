#include "island/director.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "island/host.h"
#include "island/presenter.h"
#include "island/talvex_island.h"
#include "rig.h"

namespace talvex::island {
namespace {

using island_model::IslandStatus;
using Later = EyesDirector::Later;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct EyesRig {
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::ScriptedRandom> random = std::make_shared<platform::ScriptedRandom>(0.5);
  std::shared_ptr<platform::SimulatedReduceMotion> motion = std::make_shared<platform::SimulatedReduceMotion>();
  std::shared_ptr<platform::SimulatedScreens> screens =
      std::make_shared<platform::SimulatedScreens>(std::vector<platform::Screen>{plain_screen(1440, 900)});
  std::shared_ptr<platform::SimulatedInput> input = std::make_shared<platform::SimulatedInput>();
  double clock_offset = 0;
  std::optional<Point> eyes_at = Point{700, 888};
  bool folds = false;
  int rest_changes = 0;
  std::shared_ptr<EyesDirector> d;

  explicit EyesRig(double sleep_after = 120) {
    EyesPorts ports;
    ports.queue = queue;
    ports.random = random;
    ports.reduce_motion = motion;
    ports.clock = std::make_shared<platform::FunctionClock>([this] { return queue->now() + clock_offset; });
    ports.screens = screens;
    ports.input = input;
    ports.sleep_after = sleep_after;
    d = EyesDirector::create(std::move(ports));
    d->set_locate([this] { return eyes_at; });
    d->set_on_rest_changed([this] { ++rest_changes; });
    d->set_folds_when_asleep([this] { return folds; });
  }
  EyesDirector& show() {
    d->set_visible(true);
    return *d;
  }
  void at(double t) { queue->advance_to(t); }
  // The pointer `dy` points below the eyes, moved in another program.
  void pointer_below(double dy) { move({eyes_at->x, eyes_at->y - dy}); }
  void move(platform::ScreenPoint p, bool own_app = false) {
    input->set_pointer(p);
    input->inject({platform::InputEventType::MouseMoved}, own_app);
  }
  double gx() const { return d->animator().gazeX.target; }
  double gy() const { return d->animator().gazeY.target; }
};

TEST(EyesSleepDelay, FromTheEnvironmentText) {
  struct Case {
    const char* text;
    double seconds;
  };
  for (const Case& c : {Case{nullptr, 120}, Case{"30", 30}, Case{"0.2", 1}, Case{" 30", 120}, Case{"", 120},
                        Case{"abc", 120}, Case{"30s", 120}, Case{"nan", 1}, Case{"-5", 1}, Case{"inf", kInf},
                        Case{"1e2", 100}}) {
    EXPECT_EQ(sleep_after_from(c.text), c.seconds) << (c.text ? c.text : "(unset)");
  }
}

TEST(EyesDirector, FallsAsleepInTwoSteps) {
  for (bool folds : {false, true}) {
    SCOPED_TRACE(folds ? "folding" : "not folding");
    EyesRig rig(30);
    rig.folds = folds;
    rig.show();
    rig.at(29.9);
    EXPECT_FALSE(rig.d->fallingAsleep());
    rig.at(30.01);
    EXPECT_TRUE(rig.d->fallingAsleep());
    EXPECT_EQ(rig.d->animator().openness.target, 0);
    EXPECT_EQ(rig.d->animator().openness.response, 0.9);
    EXPECT_FALSE(rig.d->pending(Later::Blink));
    EXPECT_FALSE(rig.d->pending(Later::Glance));
    EXPECT_DOUBLE_EQ(rig.gy(), 0.3);
    rig.at(31.02);
    EXPECT_EQ(rig.d->animator().presence.target, folds ? 0 : 1);
    EXPECT_EQ(rig.d->asleep(), !folds);
    rig.at(31.31);
    EXPECT_TRUE(rig.d->asleep());
    EXPECT_FALSE(rig.d->fallingAsleep());
    EXPECT_EQ(rig.rest_changes, 1);
    // Waking restores the status row.
    rig.pointer_below(100);
    EXPECT_FALSE(rig.d->asleep());
    EXPECT_EQ(rig.rest_changes, 2);
    EXPECT_EQ(rig.d->animator().openness.target, 0.58);
    EXPECT_EQ(rig.d->animator().presence.target, 1);
  }
}

TEST(EyesDirector, WorkingOrExpandedEyesNeverSleep) {
  EyesRig working(30);
  working.show().set_status(IslandStatus::Working);
  EyesRig expanded(30);
  expanded.show().set_expanded(true);
  EyesRig forever(kInf);
  forever.show();
  EXPECT_FALSE(forever.d->pending(Later::Sleep));
  for (EyesRig* rig : {&working, &expanded, &forever}) {
    rig->at(300);
    EXPECT_FALSE(rig->d->fallingAsleep());
    EXPECT_FALSE(rig->d->asleep());
  }
}

TEST(EyesDirector, WhatWakesSleepingEyes) {
  EyesRig rig(30);
  rig.show();
  rig.at(32);
  ASSERT_TRUE(rig.d->asleep());
  rig.d->set_voice(0, 0.06);  // the microphone does not count while idle
  EXPECT_TRUE(rig.d->asleep());
  rig.d->set_voice(0.06, 0);
  EXPECT_FALSE(rig.d->asleep());

  EyesRig moved(30);
  moved.show();
  moved.at(32);
  moved.move({5, 5}, /*own_app=*/true);
  EXPECT_FALSE(moved.d->asleep());

  struct Case {
    IslandStatus status;
    double speaking, listening;
    bool wakes;
  };
  for (const Case& c : {Case{IslandStatus::Idle, 0.06, 0, true}, Case{IslandStatus::Idle, 0, 0.06, false},
                        Case{IslandStatus::Listening, 0, 0.06, true}, Case{IslandStatus::Listening, 0, 0.05, false},
                        Case{IslandStatus::Speaking, 0.05, 1, false}}) {
    EXPECT_EQ(voice_wakes(c.status, c.speaking, c.listening), c.wakes);
  }
}

TEST(EyesDirector, LookAt) {
  EyesRig rig;
  rig.show();
  rig.d->look_at(100, 100);
  ASSERT_TRUE(rig.d->action());
  EXPECT_EQ(rig.d->action()->point.x, 100);
  EXPECT_EQ(rig.d->action()->point.y, 800);
  const double dx = 100 - 700;
  const double dy = 888 - 800;
  const double dist = std::hypot(dx, dy);
  EXPECT_NEAR(rig.gx(), dx / (dist + 260), 1e-12);
  EXPECT_NEAR(rig.gy(), dy / (dist + 260), 1e-12);
  EXPECT_EQ(rig.d->animator().gazeX.response, 0.2);

  rig.at(2.0);
  rig.d->look_at(100, 100);  // restarts both the hold and the clearing
  rig.at(4.4);
  EXPECT_NEAR(rig.gx(), dx / (dist + 260), 1e-12);
  rig.at(4.52);  // past the hold, not yet cleared: no glance starts meanwhile
  EXPECT_TRUE(rig.d->action());
  EXPECT_FALSE(rig.d->pending(Later::Glance));
  rig.at(4.56);
  EXPECT_FALSE(rig.d->action());
  EXPECT_NE(rig.d->animator().gazeX.response, 0.2);

  rig.d->look_at(kInf, 5);
  EXPECT_FALSE(rig.d->action());
  rig.d->set_enabled(false);
  rig.d->look_at(1, 5);
  EXPECT_FALSE(rig.d->action());
}

TEST(EyesDirector, LookAtWithoutAScreenIsIgnored) {
  EyesRig rig;
  rig.screens->set_screens({});
  rig.show().look_at(1, 1);
  EXPECT_FALSE(rig.d->action());
}

TEST(EyesDirector, FollowsThePointer) {
  struct Case {
    IslandStatus status;
    double gy, response;
  };
  for (const Case& c : {Case{IslandStatus::Working, 0.5, 0.25}, Case{IslandStatus::Thinking, 0.2, 0.55}}) {
    EyesRig rig;
    rig.show().set_status(c.status);
    rig.pointer_below(260);
    EXPECT_NEAR(rig.gx(), 0, 1e-12);
    EXPECT_NEAR(rig.gy(), c.gy, 1e-12);
    EXPECT_EQ(rig.d->animator().gazeX.response, c.response);
  }
}

TEST(EyesDirector, ClosedEyesStayShutAndIgnoreThePointer) {
  EyesRig rig;
  rig.show().set_status(IslandStatus::Working);
  rig.d->set_closed(true);
  EXPECT_EQ(rig.d->animator().openness.target, 0);
  EXPECT_DOUBLE_EQ(rig.gy(), 0.3);  // drooping, as sleeping eyes do
  rig.pointer_below(260);
  EXPECT_DOUBLE_EQ(rig.gy(), 0.3);
  EXPECT_FALSE(rig.d->asleep());
  // No blink opens them: the first would come within 3.5 s.
  rig.at(5);
  EXPECT_EQ(rig.d->animator().blink.target, 0);
  EXPECT_EQ(rig.d->animator().openness.target, 0);
  // Opened again, they follow the pointer as a working pair does.
  rig.d->set_closed(false);
  EXPECT_GT(rig.d->animator().openness.target, 0);
  rig.pointer_below(260);
  EXPECT_NEAR(rig.gy(), 0.5, 1e-12);
}

TEST(EyesDirector, ListeningEyesReturnToTheUserAfterThePointerStops) {
  EyesRig rig;
  rig.show().set_status(IslandStatus::Listening);
  rig.at(1);
  rig.pointer_below(260);
  EXPECT_NEAR(rig.gy(), 0.35, 1e-12);
  rig.at(2.4);
  EXPECT_NEAR(rig.gy(), 0.35, 1e-12);
  rig.at(2.51);
  EXPECT_DOUBLE_EQ(rig.gx(), 0);
  EXPECT_DOUBLE_EQ(rig.gy(), 0.12);
}

TEST(EyesDirector, ReduceMotion) {
  EyesRig rig(30);
  rig.folds = true;
  rig.show().set_status(IslandStatus::NeedsYou);
  rig.motion->set(true);  // the notification stirs at once
  const auto& a = rig.d->animator();
  for (auto spring : island_model::EyeAnimator::allSprings) EXPECT_TRUE((a.*spring).settled());
  EXPECT_EQ(a.pulse.target, 0);
  EXPECT_FALSE(rig.d->pending(Later::Blink));
  EXPECT_FALSE(rig.d->pending(Later::Glance));
  EXPECT_FALSE(rig.d->timerRunning());
  rig.pointer_below(260);
  EXPECT_DOUBLE_EQ(rig.gy(), 0.12);  // no following
  // Only the fold of sleeping eyes still animates.
  rig.d->set_status(IslandStatus::Idle);
  rig.at(31.1);
  EXPECT_EQ(a.presence.target, 0);
  EXPECT_GT(a.presence.value, 0);
  EXPECT_LT(a.presence.value, 1);
  EXPECT_TRUE(rig.d->timerRunning());
}

TEST(EyesDirector, TurningOffCancelsEverything) {
  EyesRig rig;
  rig.show().set_status(IslandStatus::NeedsYou);
  ASSERT_EQ(rig.input->installed().size(), 2u);
  EXPECT_EQ(rig.input->installed()[0].mask, 0x80000EAu);
  EXPECT_TRUE(rig.d->monitoring());
  EXPECT_TRUE(rig.d->pending(Later::Calm));
  EXPECT_TRUE(rig.d->timerRunning());
  rig.d->set_enabled(false);
  EXPECT_EQ(rig.d->pendingCount(), 0u);
  EXPECT_FALSE(rig.d->timerRunning());
  EXPECT_FALSE(rig.d->monitoring());
  rig.pointer_below(100);  // heard by nobody
  EXPECT_EQ(rig.d->pendingCount(), 0u);
  EXPECT_EQ(rig.rest_changes, 1);
  const auto published = rig.d->frame().publications();
  rig.at(100);
  EXPECT_EQ(rig.d->frame().publications(), published);
  rig.d->set_enabled(true);
  EXPECT_TRUE(rig.d->pending(Later::Blink));
  EXPECT_TRUE(rig.d->pending(Later::Sleep));
  EXPECT_TRUE(rig.d->timerRunning() || rig.d->animator().frameInterval() == std::nullopt);
  EXPECT_EQ(rig.input->installed().size(), 2u);  // installed once
  EXPECT_TRUE(rig.d->monitoring());
}

TEST(EyesDirector, ASmallGazeChangeAsksNoFrame) {
  EyesRig rig;
  rig.show();
  rig.at(3);
  ASSERT_FALSE(rig.d->timerRunning());
  const double before = rig.gx();
  rig.move({2, 0});
  EXPECT_EQ(rig.gx(), before);
  EXPECT_FALSE(rig.d->timerRunning());
  rig.move({700, 0});
  EXPECT_NE(rig.gx(), before);
  EXPECT_TRUE(rig.d->timerRunning());
}

TEST(EyesDirector, DoubleBlinks) {
  for (double u : {0.1, 0.2}) {
    SCOPED_TRACE(u);
    EyesRig rig;
    // The first blink's delay, the first glance's delay, then the double-blink draw.
    rig.random->queue({0, 0.99, u, 0.99});
    rig.show();
    rig.at(3.51);
    EXPECT_EQ(rig.d->animator().blink.target, 1);
    rig.at(3.6);
    EXPECT_EQ(rig.d->animator().blink.target, 0);
    EXPECT_EQ(rig.d->animator().blink.response, 0.13);
    rig.at(3.77);
    EXPECT_EQ(rig.d->animator().blink.target, u < 0.15 ? 1 : 0);
  }
}

TEST(EyesDirector, GlancesUpWhileThinking) {
  EyesRig rig;
  rig.show();
  rig.random->queue({0.5, 0, 0.2});  // blink delay, glance delay 2.8, the left side
  rig.d->set_status(IslandStatus::Thinking);
  rig.at(2.81);
  ASSERT_TRUE(rig.d->glance());
  EXPECT_EQ(rig.d->glance()->x, -0.45);
  EXPECT_DOUBLE_EQ(rig.gy(), -0.6);
  EXPECT_EQ(rig.d->animator().gazeY.response, 0.45);
  rig.at(3.92);
  EXPECT_FALSE(rig.d->glance());
}

TEST(EyesDirector, FrameTimerFollowsTheMotion) {
  EyesRig rig;
  rig.show().set_status(IslandStatus::NeedsYou);
  auto interval = [&] { return rig.d->timerRunning() ? rig.d->timerInterval() : 0.0; };
  rig.at(5);
  EXPECT_EQ(interval(), 1.0 / 15);  // only the pulse breathes
  rig.at(8.52);                     // the blink at 8.5 s
  EXPECT_EQ(interval(), 1.0 / 60);
  rig.at(12);
  EXPECT_EQ(interval(), 1.0 / 15);
  rig.at(70);  // calmed at 60 s: the pulse settles and the timer stops
  EXPECT_TRUE(rig.d->pulseCalmed());
  EXPECT_EQ(interval(), 0);
  EXPECT_EQ(rig.d->animator().pulse.value, 0);
  EXPECT_EQ(rig.d->frame().pose(), rig.d->animator().pose(70));
  for (const auto& t : rig.queue->timers()) EXPECT_NEAR(t.tolerance, t.period * 0.1, 1e-15);
}

TEST(EyesDirector, AStallStepsAtMostFiftyMilliseconds) {
  EyesRig rig;
  rig.show();
  rig.at(3);
  ASSERT_FALSE(rig.d->timerRunning());
  rig.d->animator().openness.target = 1;
  rig.d->scheduleFrames();
  island_model::EyeSpring expected = rig.d->animator().openness;
  rig.clock_offset = 2;
  rig.d->frameTick();
  expected.step(0.05);
  EXPECT_EQ(rig.d->animator().openness.value, expected.value);
}

// The collapsed island with these eyes, as its panel would show it.
struct ShownEyes {
  EyesRig rig;
  IslandViewModel model{rig.d};
  std::shared_ptr<IslandPresenter> presenter;
  std::size_t whole = 0;
  std::vector<viewkit::Rect> areas;

  ShownEyes() {
    model.set_geometry({{0, 0, 1440, 900}, 32, 180});
    model.set_shape_size({276, 32});
    IslandPresenter::Ports ports;
    ports.queue = rig.queue;
    ports.clock = [q = rig.queue.get()] { return q->now(); };
    presenter = IslandPresenter::create(model, ports);
    presenter->set_on_redraw([this] { ++whole; });
    presenter->set_on_redraw_area([this](viewkit::Rect r) { areas.push_back(r); });
    presenter->set_size({276, 32});
    rig.show();
    rig.queue->run_due();
  }
  // Repeating timers still running: frames being asked for.
  std::size_t ticking_timers() const {
    std::size_t n = 0;
    for (const auto& t : rig.queue->timers()) n += t.active ? 1 : 0;
    return n;
  }
};

TEST(EyesDirector, ASettledIslandAsksForNoFrames) {
  for (const IslandStatus status : {IslandStatus::Idle, IslandStatus::NeedsYou}) {
    SCOPED_TRACE(static_cast<int>(status));
    ShownEyes shown;
    shown.rig.d->set_status(status);
    // Past the first minute's pulse, between blinks and glances.
    const double quiet = 75;
    shown.rig.at(quiet);
    while (shown.rig.d->timerRunning() && shown.rig.queue->now() < quiet + 30) shown.rig.at(shown.rig.queue->now() + 0.1);
    ASSERT_FALSE(shown.rig.d->timerRunning()) << "the eyes settle";
    EXPECT_FALSE(shown.presenter->ticking());
    EXPECT_EQ(shown.ticking_timers(), 0u);
    // Until the next blink nothing is drawn, and nothing wakes for frames.
    const std::size_t published = shown.rig.d->frame().publications();
    const std::size_t whole = shown.whole, areas = shown.areas.size();
    const double from = shown.rig.queue->now();
    while (!shown.rig.d->timerRunning() && shown.rig.queue->now() < from + 60) {
      EXPECT_EQ(shown.ticking_timers(), 0u);
      EXPECT_EQ(shown.rig.d->frame().publications(), published);
      EXPECT_EQ(shown.whole, whole);
      EXPECT_EQ(shown.areas.size(), areas);
      shown.rig.at(shown.rig.queue->now() + 0.05);
    }
    EXPECT_GT(shown.rig.queue->now() - from, 1.0) << "a quiet stretch between the eyes' moves";
  }
}

TEST(EyesDirector, AnEyeFrameRepaintsOnlyTheEyes) {
  ShownEyes shown;
  shown.rig.at(5);
  const std::size_t whole = shown.whole;
  shown.areas.clear();
  shown.rig.d->animator().openness.target = 1;
  shown.rig.d->scheduleFrames();
  shown.rig.at(5.5);
  EXPECT_EQ(shown.whole, whole) << "the rest of the island stays as drawn";
  ASSERT_FALSE(shown.areas.empty());
  const auto eyes = viewkit::canvas_areas(shown.presenter->surface().presented());
  ASSERT_EQ(eyes.size(), 1u);
  for (const viewkit::Rect& r : shown.areas) {
    EXPECT_LE(r.x, eyes[0].x);
    EXPECT_LE(r.y, eyes[0].y);
    EXPECT_GE(r.x + r.width, eyes[0].x + eyes[0].width);
    EXPECT_GE(r.y + r.height, eyes[0].y + eyes[0].height);
    EXPECT_LT(r.width * r.height, 276 * 32 / 4) << "a small part of the panel";
  }
  // While the island itself moves, a new pose repaints everything.
  shown.model.set_shape_size({300, 32}, true);
  shown.rig.queue->run_due();
  ASSERT_TRUE(shown.presenter->ticking());
  const std::size_t areas = shown.areas.size();
  shown.rig.d->animator().openness.target = 0.5;
  shown.rig.d->scheduleFrames();
  shown.rig.at(shown.rig.queue->now() + 0.1);
  EXPECT_EQ(shown.areas.size(), areas);
}

// The eyes' frames in the panel, drawn through the area they repaint: from
// the second on they are the eyes over a kept picture of the rest, with
// the pixels of a whole drawing of the same pose; once anything else
// changes, the next frame is drawn whole again.
TEST(EyesDirector, EyeFramesOverTheKeptRestAreTheWholeDrawings) {
  EyesRig rig;
  IslandViewModel model{rig.d};
  model.set_geometry({{0, 0, 1440, 900}, 32, 180});
  model.set_shape_size({276, 32});
  platform::SimulatedIslandPanel panel(platform::IslandPanelSettings{});
  IslandHostPorts ports;
  ports.queue = rig.queue;
  ports.clock = [q = rig.queue.get()] { return q->now(); };
  IslandHost host(model, panel, ports);
  host.set_size({276, 32});
  rig.show();
  rig.queue->run_due();
  const auto areas = viewkit::canvas_areas(host.surface().presented());
  ASSERT_EQ(areas.size(), 1u);
  const viewkit::Rect area{areas[0].x - 1, areas[0].y - 1, areas[0].width + 2, areas[0].height + 2};
  constexpr int w = 276, h = 32;
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    const int pw = static_cast<int>(w * scale), ph = static_cast<int>(h * scale);
    // One frame at a pose: the panel's draw through the area, and the
    // surface drawn whole.
    auto frame = [&](double openness, double gaze) {
      island_model::EyePose pose = rig.d->frame().pose();
      pose.openness = openness;
      pose.gaze = {gaze, 0.1};
      rig.d->frame().publish(pose);
      cairo_surface_t* drawn = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
      cairo_surface_set_device_scale(drawn, scale, scale);
      cairo_t* cr = cairo_create(drawn);
      cairo_rectangle(cr, std::floor(area.x), std::floor(area.y), std::ceil(area.width), std::ceil(area.height));
      cairo_clip(cr);
      panel.content().draw(cr, w, h);
      cairo_destroy(cr);
      cairo_surface_flush(drawn);
      viewkit::Image whole(w, h, scale);
      {
        viewkit::Canvas canvas(whole);
        host.surface().render(canvas);
      }
      auto* reference = static_cast<cairo_surface_t*>(whole.cairo_surface());
      cairo_surface_flush(reference);
      double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      cairo_t* probe = cairo_create(drawn);
      cairo_rectangle(probe, std::floor(area.x), std::floor(area.y), std::ceil(area.width), std::ceil(area.height));
      cairo_clip(probe);
      cairo_clip_extents(probe, &x1, &y1, &x2, &y2);
      cairo_destroy(probe);
      int differ = 0, pixels = 0;
      const int stride = cairo_image_surface_get_stride(drawn);
      const unsigned char* a = cairo_image_surface_get_data(drawn);
      const unsigned char* b = cairo_image_surface_get_data(reference);
      for (int y = static_cast<int>(y1 * scale); y < static_cast<int>(y2 * scale); ++y)
        for (int x = static_cast<int>(x1 * scale); x < static_cast<int>(x2 * scale); ++x) {
          ++pixels;
          differ += std::memcmp(a + y * stride + 4 * x, b + y * stride + 4 * x, 4) != 0;
        }
      cairo_surface_destroy(drawn);
      EXPECT_GT(pixels, 100);
      return differ;
    };
    const std::size_t before = host.frames_over_kept();
    EXPECT_EQ(frame(1, 0), 0);
    EXPECT_EQ(frame(0.6, 0.3), 0);
    EXPECT_EQ(frame(0.15, -0.4), 0);
    EXPECT_EQ(frame(0.9, 0), 0);
    EXPECT_EQ(host.frames_over_kept(), before + 3) << "every frame after the first over the kept picture";
    // The rest changes (a rebuild redraws everything): the kept picture goes.
    host.invalidate();
    rig.queue->run_due();
    EXPECT_EQ(frame(0.5, 0.2), 0);
    EXPECT_EQ(host.frames_over_kept(), before + 3);
    EXPECT_EQ(frame(0.7, 0.2), 0);
    EXPECT_EQ(host.frames_over_kept(), before + 4);
  }
}

TEST(EyesDirector, TheControllerDrivesIt) {
  EyesRig eyes;
  test::Rig rig;
  rig.queue = eyes.queue;
  rig.screens = eyes.screens;
  rig.screens->set_screens({notched_screen(1512, 982, 32, 212)});
  rig.input = eyes.input;
  auto ports = rig.ports();
  ports.make_eyes = [&] { return eyes.d; };
  IslandController::reset_shared();
  configure_island(ports);
  talvex_island_start(&test::record_action);
  EyesDirector& d = *eyes.d;
  EXPECT_TRUE(d.visible());
  EXPECT_TRUE(d.pending(Later::Sleep));
  talvex_island_update(R"({"status": "working"})");
  EXPECT_EQ(d.status(), IslandStatus::Working);
  talvex_island_voice(0.5, 0);
  EXPECT_EQ(d.speaking(), 0.5);
  talvex_island_look_at(756, 100);
  ASSERT_TRUE(d.action());
  EXPECT_EQ(d.action()->point.y, 882);
  talvex_island_set_eyes(false);
  EXPECT_FALSE(d.enabled());
  EXPECT_EQ(d.pendingCount(), 0u);
  talvex_island_set_visible(false);
  EXPECT_FALSE(d.visible());
  IslandController::reset_shared();
  configure_island({});
}

}  // namespace
}  // namespace talvex::island
