#include "island_model/eye_animator.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "island_model/eye_expression.h"

namespace talvex::island_model {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(EyeSpring, Step) {
  struct Case {
    const char* name;
    EyeSpring spring;
    double dt;
    bool moves;
    bool lands;  // exactly on the target with no velocity
  };
  const std::vector<Case> cases = {
      {"dt 0", {0, 0, 1, 0.3}, 0, false, false},
      {"dt -1", {0, 0, 1, 0.3}, -1, false, false},
      {"response 0 lands in one frame", {0, 0, 1, 0}, 1.0 / 60, true, true},
      {"0.0005 away at 0.005 is settled", {0.9995, 0.005, 1, 0.3}, 1.0 / 60, false, false},
      {"0.002 away is stepped onto the target", {0.998, 0, 1, 0.3}, 0.05, true, true},
      {"far away moves part of the way", {0, 0, 1, 0.3}, 1.0 / 60, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EyeSpring s = c.spring;
    s.step(c.dt);
    EXPECT_EQ(s != c.spring, c.moves);
    if (c.lands) {
      for (int i = 0; i < 100 && !s.settled(); ++i) s.step(c.dt);
      EXPECT_EQ(s.value, s.target);
      EXPECT_EQ(s.velocity, 0);
    }
    EXPECT_TRUE(std::isfinite(s.value) && std::isfinite(s.velocity));
  }
}

TEST(EyeSpring, ClosedFormMatchesTheCriticallyDampedCurve) {
  EyeSpring s{0, 0, 1, 0.4};
  s.step(0.1);
  // omega 10: x(t) = (x0 + (v0 + omega x0) t) e^(-omega t) with x0 = -1.
  EXPECT_NEAR(s.value, 1 - 2 * std::exp(-1.0), 1e-12);
  EXPECT_NEAR(s.velocity, 10 * std::exp(-1.0), 1e-12);
}

TEST(EyeAnimator, InitialValuesAndOrder) {
  EyeAnimator a;
  ASSERT_EQ(EyeAnimator::allSprings.size(), 13u);
  EXPECT_EQ(EyeAnimator::allSprings[0], &EyeAnimator::gazeX);
  EXPECT_EQ(EyeAnimator::allSprings[9], &EyeAnimator::presence);
  EXPECT_EQ(EyeAnimator::allSprings[12], &EyeAnimator::blue);
  for (auto spring : EyeAnimator::allSprings) EXPECT_TRUE((a.*spring).settled());
  EXPECT_EQ(a.squint.response, 0.12);
  EXPECT_EQ(a.blink.response, 0.07);
  // The published pose starts looking straight out; the springs rest a little lower.
  EXPECT_EQ(EyesFrame{}.pose(), (EyePose{{0, 0}, 0.58, 0.12, 0.44, {0.42, 0.58, 0.9}, 0, 1, 1}));
  EyePose resting;
  resting.gaze.y = 0.12;
  EXPECT_EQ(a.pose(0), resting);
  EXPECT_EQ(a.frameInterval(), std::nullopt);
}

TEST(EyeAnimator, SetGaze) {
  struct Case {
    double x, y, tx, ty;
  };
  for (const Case& c : {Case{3, 4, 0.6, 0.8}, Case{0.3, -0.4, 0.3, -0.4}, Case{kInf, 0.2, 0, 0},
                        Case{0.1, kNaN, 0, 0}}) {
    EyeAnimator a;
    a.setGaze(c.x, c.y, 0.25);
    EXPECT_DOUBLE_EQ(a.gazeX.target, c.tx);
    EXPECT_DOUBLE_EQ(a.gazeY.target, c.ty);
    EXPECT_EQ(a.gazeX.response, 0.25);
    EXPECT_EQ(a.gazeY.response, 0.25);
  }
}

TEST(EyeAnimator, FrameInterval) {
  struct Case {
    const char* name;
    std::function<void(EyeAnimator&)> set;
    std::optional<double> interval;
  };
  const std::vector<Case> cases = {
      {"settled", [](EyeAnimator&) {}, std::nullopt},
      {"only the pulse", [](EyeAnimator& a) { a.pulse = {0.5, 0, 0.5, 0.5}; }, 1.0 / 15},
      {"a moving pulse alone", [](EyeAnimator& a) { a.pulse = {0.5, 0, 1, 0.5}; }, 1.0 / 15},
      {"moving blink", [](EyeAnimator& a) { a.blink.target = 1; }, 1.0 / 60},
      {"fast gaze", [](EyeAnimator& a) { a.setGaze(0.5, 0, 0.25); }, 1.0 / 60},
      {"slow gaze", [](EyeAnimator& a) { a.setGaze(0.5, 0, 0.35); }, 1.0 / 30},
      {"openness", [](EyeAnimator& a) { a.openness.target = 1; }, 1.0 / 30},
      {"pulse and openness", [](EyeAnimator& a) {
         a.pulse.value = 0.5;
         a.openness.target = 1;
       }, 1.0 / 30},
      {"pulse starting from 0", [](EyeAnimator& a) { a.pulse.target = 1; }, 1.0 / 30},
  };
  for (const Case& c : cases) {
    EyeAnimator a;
    c.set(a);
    EXPECT_EQ(a.frameInterval(), c.interval) << c.name;
  }
}

TEST(EyeAnimator, Pose) {
  struct Case {
    const char* name;
    std::function<void(EyeAnimator&)> set;
    double t;
    std::function<void(const EyePose&)> check;
  };
  const std::vector<Case> cases = {
      {"blink 1 closes", [](EyeAnimator& a) { a.blink.value = 1; a.openness.value = 0.9; }, 0,
       [](const EyePose& p) { EXPECT_EQ(p.openness, 0); }},
      {"blink 1.3 counts as 1", [](EyeAnimator& a) { a.blink.value = 1.3; }, 0,
       [](const EyePose& p) { EXPECT_EQ(p.openness, 0); }},
      {"openness 1.2 is drawn as 1", [](EyeAnimator& a) { a.openness.value = 1.2; }, 0,
       [](const EyePose& p) { EXPECT_EQ(p.openness, 1); }},
      {"pulse at the bottom of the cycle",
       [](EyeAnimator& a) { a.pulse.value = a.glow.value = a.scale.value = 1; }, 0,
       [](const EyePose& p) {
         EXPECT_NEAR(p.glow, 0.45, 1e-12);
         EXPECT_NEAR(p.scale, 1, 1e-12);
       }},
      {"pulse at the top of the cycle",
       [](EyeAnimator& a) { a.pulse.value = a.glow.value = a.scale.value = 1; }, 0.8,
       [](const EyePose& p) {
         EXPECT_NEAR(p.glow, 1, 1e-12);
         EXPECT_NEAR(p.scale, 1.05, 1e-12);
       }},
      {"gaze, pupil and iris unclamped",
       [](EyeAnimator& a) {
         a.gazeX.value = 1.5;
         a.pupil.value = 1.2;
         a.red.value = -0.1;
         a.presence.value = kNaN;
         a.squint.value = -1;
       },
       0,
       [](const EyePose& p) {
         EXPECT_EQ(p.gaze.x, 1.5);
         EXPECT_EQ(p.pupil, 1.2);
         EXPECT_EQ(p.iris.red, -0.1);
         EXPECT_EQ(p.presence, 0);
         EXPECT_EQ(p.squint, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EyeAnimator a;
    c.set(a);
    c.check(a.pose(c.t));
  }
}

TEST(EyesFrame, PublishesOnlyAChange) {
  EyesFrame frame;
  int seen = 0;
  frame.observe([&](const EyePose&) { ++seen; });
  EXPECT_FALSE(frame.publish(EyePose{}));
  EyePose p;
  p.glow = 0.5;
  EXPECT_TRUE(frame.publish(p));
  EXPECT_FALSE(frame.publish(p));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(frame.pose(), p);
}

TEST(EyeExpressions, WorkedExamples) {
  struct Case {
    const char* name;
    ExpressionInputs in;
    std::function<void(const EyeAnimator&, const EyeExpression&)> check;
  };
  const std::vector<Case> cases = {
      {"speaking at full level", {IslandStatus::Speaking, false, false, false, 1, 0, false},
       [](const EyeAnimator& a, const EyeExpression&) {
         EXPECT_NEAR(a.openness.target, 0.74, 1e-12);
         EXPECT_NEAR(a.squint.target, 0.44, 1e-12);
         EXPECT_NEAR(a.scale.target, 1.05, 1e-12);
         EXPECT_NEAR(a.glow.target, 0.5, 1e-12);
         EXPECT_EQ(a.openness.response, 0.3);
       }},
      {"listening at full level", {IslandStatus::Listening, false, false, false, 0, 1, false},
       [](const EyeAnimator& a, const EyeExpression& e) {
         EXPECT_EQ(a.openness.target, 1);
         EXPECT_NEAR(a.pupil.target, 0.66, 1e-12);
         EXPECT_EQ(a.red.target, 0.4);
         EXPECT_TRUE(e.restsOnPerson);
       }},
      {"a listening level while idle changes nothing", {IslandStatus::Idle, false, false, false, 0, 1, false},
       [](const EyeAnimator& a, const EyeExpression& e) {
         EXPECT_EQ(a.openness.target, 0.58);
         EXPECT_EQ(a.pupil.target, 0.44);
         EXPECT_EQ(e, expression_for(IslandStatus::Idle, false));
       }},
      {"needs you pulses", {IslandStatus::NeedsYou, false, false, false, 0, 0, false},
       [](const EyeAnimator& a, const EyeExpression& e) {
         EXPECT_EQ(a.glow.target, 1);
         EXPECT_EQ(a.pulse.target, 1);
         EXPECT_EQ(a.pulse.value, 0);  // still on its way
         EXPECT_EQ(e.blinkEvery, (std::pair{6.0, 11.0}));
       }},
      {"needs you under Reduce Motion", {IslandStatus::NeedsYou, false, false, false, 0.5, 0, true},
       [](const EyeAnimator& a, const EyeExpression&) {
         EXPECT_EQ(a.pulse.target, 0);
         EXPECT_EQ(a.scale.target, 1);
         for (auto spring : EyeAnimator::allSprings) {
           EXPECT_EQ((a.*spring).value, (a.*spring).target);
           EXPECT_EQ((a.*spring).velocity, 0);
         }
       }},
      {"needs you calmed", {IslandStatus::NeedsYou, false, false, true, 0, 0, false},
       [](const EyeAnimator& a, const EyeExpression&) {
         EXPECT_EQ(a.pulse.target, 0);
         EXPECT_EQ(a.glow.target, 1);
       }},
      {"falling asleep from idle", {IslandStatus::Idle, false, true, false, 0, 0, false},
       [](const EyeAnimator& a, const EyeExpression& e) {
         EXPECT_EQ(a.openness.target, 0);
         EXPECT_EQ(a.openness.response, 0.9);
         EXPECT_EQ(a.squint.target, 0.15);
         EXPECT_FALSE(e.blinkEvery);
       }},
      {"the sleep row wins over a status", {IslandStatus::Working, true, false, false, 0, 0, false},
       [](const EyeAnimator& a, const EyeExpression& e) {
         EXPECT_EQ(e, expression_for(IslandStatus::Idle, true));
         EXPECT_EQ(a.green.target, 0.58);
         EXPECT_EQ(a.openness.response, 0.3);
       }},
      {"working is green and follows fully", {IslandStatus::Working, false, false, false, kNaN, -3, false},
       [](const EyeAnimator& a, const EyeExpression& e) {
         EXPECT_EQ(e.follow, 1);
         EXPECT_EQ(a.green.target, 0.86);
         EXPECT_EQ(a.scale.target, 1);
       }},
      {"thinking glances up", {IslandStatus::Thinking, false, false, false, 0, 0, false},
       [](const EyeAnimator&, const EyeExpression& e) {
         EXPECT_TRUE(e.glancesUp);
         EXPECT_EQ(e.follow, 0.4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EyeAnimator a;
    const EyeExpression e = apply_expression(a, c.in);
    c.check(a, e);
  }
}

}  // namespace
}  // namespace talvex::island_model
