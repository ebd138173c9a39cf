#pragma once
// The eyes' expressions: one per status, and one for sleep, and the rule
// that turns the expression and the live voice levels into spring targets.

#include <optional>
#include <utility>

#include "island_model/eye_animator.h"
#include "island_model/state.h"

namespace talvex::island_model {

struct EyeExpression {
  double openness = 0;
  double squint = 0;
  double pupil = 0;
  EyeColor iris;
  double follow = 0;
  bool restsOnPerson = false;
  bool pulse = false;
  std::optional<std::pair<double, double>> blinkEvery;  // seconds, lower and upper
  bool glancesUp = false;
  bool operator==(const EyeExpression&) const = default;
};

// The sleep row wins while asleep or falling asleep.
EyeExpression expression_for(IslandStatus status, bool asleep_or_falling);

struct ExpressionInputs {
  IslandStatus status = IslandStatus::Idle;
  bool asleep = false;
  bool fallingAsleep = false;
  bool pulseCalmed = false;
  double speaking = 0;
  double listening = 0;
  bool reduceMotion = false;
};

// Sets the targets (not the gaze, blink or presence) and answers the
// expression in force; under Reduce Motion every spring lands at once.
EyeExpression apply_expression(EyeAnimator& animator, const ExpressionInputs& in);

}  // namespace talvex::island_model
