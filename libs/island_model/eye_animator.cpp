#include "island_model/eye_animator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvex::island_model {

double clamp01(double v) {
  if (!std::isfinite(v) || v < 0) return 0;
  return std::min(v, 1.0);
}

bool EyeSpring::settled() const { return std::abs(value - target) < 0.001 && std::abs(velocity) < 0.01; }

void EyeSpring::step(double dt) {
  if (!(dt > 0) || settled()) return;
  const double omega = 4.0 / std::max(response, 0.001);
  const double x = value - target;
  const double e = std::exp(-omega * dt);
  const double k = velocity + omega * x;
  const double m = x + k * dt;
  value = target + e * m;
  velocity = e * (k - omega * m);
  if (settled()) snap();
}

void EyeSpring::snap() {
  value = target;
  velocity = 0;
}

const std::array<EyeSpring EyeAnimator::*, 13> EyeAnimator::allSprings = {
    &EyeAnimator::gazeX, &EyeAnimator::gazeY, &EyeAnimator::openness, &EyeAnimator::squint, &EyeAnimator::pupil,
    &EyeAnimator::scale, &EyeAnimator::glow,  &EyeAnimator::blink,    &EyeAnimator::pulse,  &EyeAnimator::presence,
    &EyeAnimator::red,   &EyeAnimator::green, &EyeAnimator::blue};

void EyeAnimator::step(double dt) {
  if (!(dt > 0)) return;
  for (auto spring : allSprings) (this->*spring).step(dt);
}

void EyeAnimator::snap_all() {
  for (auto spring : allSprings) (this->*spring).snap();
}

std::optional<double> EyeAnimator::frameInterval() const {
  const bool all_settled = std::all_of(allSprings.begin(), allSprings.end(),
                                       [this](auto spring) { return (this->*spring).settled(); });
  if (pulse.value == 0 && all_settled) return std::nullopt;
  const bool fast_gaze = gazeX.response < 0.3 && (!gazeX.settled() || !gazeY.settled());
  if (!blink.settled() || fast_gaze) return 1.0 / 60;
  const bool others_settled = std::all_of(allSprings.begin(), allSprings.end(), [this](auto spring) {
    return spring == &EyeAnimator::pulse || (this->*spring).settled();
  });
  if (pulse.value > 0 && others_settled) return 1.0 / 15;
  return 1.0 / 30;
}

void EyeAnimator::setGaze(double x, double y, double response) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    x = 0;
    y = 0;
  }
  const double length = std::hypot(x, y);
  if (length > 1) {
    x /= length;
    y /= length;
  }
  gazeX.target = x;
  gazeY.target = y;
  gazeX.response = response;
  gazeY.response = response;
}

EyePose EyeAnimator::pose(double t) const {
  const double wave = (1 - std::cos(2 * std::numbers::pi * t / 1.6)) / 2;
  const double p = clamp01(pulse.value);
  const double b = clamp01(blink.value);
  EyePose pose;
  pose.gaze = {gazeX.value, gazeY.value};
  pose.openness = clamp01(openness.value * (1 - b));
  pose.squint = clamp01(squint.value);
  pose.pupil = pupil.value;
  pose.iris = {red.value, green.value, blue.value};
  pose.glow = clamp01(glow.value * (1 - 0.55 * p * (1 - wave)));
  pose.scale = scale.value + 0.05 * p * wave;
  pose.presence = clamp01(presence.value);
  return pose;
}

bool EyesFrame::publish(const EyePose& pose) {
  if (pose == pose_) return false;
  pose_ = pose;
  ++publications_;
  for (const auto& o : observers_) o(pose_);
  return true;
}

}  // namespace talvex::island_model
