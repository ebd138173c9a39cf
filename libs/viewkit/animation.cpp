#include "viewkit/animation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvex::viewkit {
namespace {

double omega(const Spring& s) { return 2 * std::numbers::pi / std::max(1e-6, s.response); }
double zeta(const Spring& s) { return std::clamp(s.damping_fraction, 0.0, 1.0); }

}  // namespace

double Spring::value(double t, double from, double to, double v0) const {
  if (!(t > 0)) return from;
  const double w0 = omega(*this);
  const double z = zeta(*this);
  const double a = from - to;
  if (z >= 1) return to + (a + (v0 + w0 * a) * t) * std::exp(-w0 * t);
  const double wd = w0 * std::sqrt(1 - z * z);
  const double b = (v0 + z * w0 * a) / wd;
  return to + std::exp(-z * w0 * t) * (a * std::cos(wd * t) + b * std::sin(wd * t));
}

double Spring::velocity(double t, double from, double to, double v0) const {
  constexpr double h = 1e-5;
  return (value(t + h, from, to, v0) - value(std::max(0.0, t - h), from, to, v0)) / (t > h ? 2 * h : h + t);
}

bool Spring::settled(double t) const { return std::exp(-zeta(*this) * omega(*this) * t) < 0.001; }

double Spring::settle_time() const { return std::log(1000.0) / std::max(1e-9, zeta(*this) * omega(*this)); }

double bezier_timing(double x1, double y1, double x2, double y2, double x) {
  x = std::clamp(x, 0.0, 1.0);
  auto bez = [](double p1, double p2, double u) {
    const double v = 1 - u;
    return 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u;
  };
  double lo = 0, hi = 1, u = x;
  for (int i = 0; i < 60; ++i) {
    u = (lo + hi) / 2;
    if (bez(x1, x2, u) < x) lo = u;
    else hi = u;
  }
  return bez(y1, y2, u);
}

double EaseOut::progress(double t) const {
  if (!(t > delay)) return 0;
  if (!(duration > 0) || t >= delay + duration) return 1;
  return bezier_timing(0, 0, 0.58, 1, (t - delay) / duration);
}

double Animation::value(double t, double from, double to, double v0) const {
  switch (kind) {
    case Kind::none:
      return to;
    case Kind::spring:
      return spring.settled(t) ? to : spring.value(t, from, to, v0);
    case Kind::ease_out:
      return from + (to - from) * ease.progress(t);
  }
  return to;
}

double Animation::velocity(double t, double from, double to, double v0) const {
  if (kind == Kind::spring) return spring.settled(t) ? 0 : spring.velocity(t, from, to, v0);
  if (kind == Kind::none || done(t) || !(t > ease.delay)) return 0;
  constexpr double h = 1e-4;
  return (value(t + h, from, to, v0) - value(t - h, from, to, v0)) / (2 * h);
}

bool Animation::done(double t) const {
  switch (kind) {
    case Kind::none:
      return true;
    case Kind::spring:
      return spring.settled(t);
    case Kind::ease_out:
      return ease.done(t);
  }
  return true;
}

}  // namespace talvex::viewkit
