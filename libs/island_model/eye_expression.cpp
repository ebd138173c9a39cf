#include "island_model/eye_expression.h"

#include <algorithm>

namespace talvex::island_model {
namespace {

using Range = std::pair<double, double>;

const EyeExpression kAsleep{0, 0.15, 0.42, {0.42, 0.58, 0.9}, 0, false, false, std::nullopt, false};
const EyeExpression kIdle{0.58, 0.12, 0.44, {0.42, 0.58, 0.9}, 0.5, false, false, Range{3.5, 8}, false};
const EyeExpression kListening{1, 0, 0.48, {0.4, 0.8, 1}, 0.7, true, false, Range{3.5, 7}, false};
const EyeExpression kThinking{0.8, 0.08, 0.4, {0.42, 0.58, 0.9}, 0.4, false, false, Range{2, 4.5}, true};
const EyeExpression kWorking{0.9, 0.04, 0.36, {0.36, 0.86, 0.5}, 1, false, false, Range{3, 6.5}, false};
const EyeExpression kSpeaking{0.86, 0.14, 0.42, {0.66, 0.6, 1}, 0.5, true, false, Range{2.5, 5.5}, false};
const EyeExpression kNeedsYou{1, 0, 0.5, {1, 0.62, 0.24}, 0.5, true, true, Range{6, 11}, false};

}  // namespace

EyeExpression expression_for(IslandStatus status, bool asleep_or_falling) {
  if (asleep_or_falling) return kAsleep;
  switch (status) {
    case IslandStatus::Idle: return kIdle;
    case IslandStatus::Listening: return kListening;
    case IslandStatus::Thinking: return kThinking;
    case IslandStatus::Working: return kWorking;
    case IslandStatus::Speaking: return kSpeaking;
    case IslandStatus::NeedsYou: return kNeedsYou;
  }
  return kIdle;
}

EyeExpression apply_expression(EyeAnimator& a, const ExpressionInputs& in) {
  const EyeExpression e = expression_for(in.status, in.asleep || in.fallingAsleep);
  const double s = clamp01(in.speaking);
  const double l = in.status == IslandStatus::Listening ? clamp01(in.listening) : 0;
  a.openness.target = clamp01(e.openness - 0.12 * s + 0.1 * l);
  a.openness.response = in.fallingAsleep ? 0.9 : 0.3;
  a.squint.target = std::min(e.squint + 0.3 * s, 0.6);
  a.pupil.target = std::min(e.pupil + 0.18 * l, 0.68);
  a.scale.target = in.reduceMotion ? 1 : 1 + 0.05 * s;
  a.glow.target = e.pulse ? 1 : 0.5 * s;
  a.pulse.target = e.pulse && !in.reduceMotion && !in.pulseCalmed ? 1 : 0;
  a.red.target = e.iris.red;
  a.green.target = e.iris.green;
  a.blue.target = e.iris.blue;
  if (in.reduceMotion) a.snap_all();
  return e;
}

}  // namespace talvex::island_model
