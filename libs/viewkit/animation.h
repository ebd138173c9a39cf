#pragma once
// The timing of animated changes: a spring that starts from the presented
// value and velocity, and an ease-out curve (cubic Bézier 0, 0, 0.58, 1)
// after a delay.

namespace talvex::viewkit {

struct Spring {
  double response = 0.34;
  double damping_fraction = 0.86;

  // The value t seconds after starting at `from` with velocity `velocity`
  // toward `to`.
  double value(double t, double from, double to, double velocity = 0) const;
  double velocity(double t, double from, double to, double velocity0 = 0) const;
  // Done once the envelope e^(−ζω₀t) falls below 0.001.
  bool settled(double t) const;
  double settle_time() const;
};

struct EaseOut {
  double duration = 0.18;
  double delay = 0;
  // Progress 0...1 at t seconds after the change (0 inside the delay).
  double progress(double t) const;
  bool done(double t) const { return t >= delay + duration; }
};

// The cubic Bézier timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1),
// solved for y at x.
double bezier_timing(double x1, double y1, double x2, double y2, double x);

// What a change carries: no animation (it jumps), a spring or an ease-out.
struct Animation {
  enum class Kind { none, spring, ease_out };
  Kind kind = Kind::none;
  Spring spring;
  EaseOut ease;

  static Animation springy(Spring s) {
    Animation a;
    a.kind = Kind::spring;
    a.spring = s;
    return a;
  }
  static Animation ease_out(double duration, double delay = 0) {
    Animation a;
    a.kind = Kind::ease_out;
    a.ease = {duration, delay};
    return a;
  }
  bool animates() const { return kind != Kind::none; }
  // One coordinate t seconds after the change, from `from` (moving at
  // `velocity`, which only a spring keeps) toward `to`.
  double value(double t, double from, double to, double velocity) const;
  double velocity(double t, double from, double to, double velocity0) const;
  bool done(double t) const;
};

}  // namespace talvex::viewkit
