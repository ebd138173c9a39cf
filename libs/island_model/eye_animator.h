#pragma once
// The eyes' springs: every visible quantity runs toward a target as a
// critically damped spring, stepped in closed form, and one pose per frame is
// drawn from them. Targets are set by the expression and gaze rules.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace talvex::island_model {

// (0, 0) looks straight out; +x toward larger screen x, +y down.
struct EyeVector {
  double x = 0;
  double y = 0;
  bool operator==(const EyeVector&) const = default;
};

struct EyeColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  bool operator==(const EyeColor&) const = default;
};

struct EyeSpring {
  double value = 0;
  double velocity = 0;
  double target = 0;
  double response = 0.3;  // seconds; smaller is faster
  bool operator==(const EyeSpring&) const = default;

  bool settled() const;
  // Advances by dt seconds; a settled spring is left as it is.
  void step(double dt);
  // Jumps to the target and stops.
  void snap();
};

struct EyePose {
  EyeVector gaze{0, 0};
  double openness = 0.58;
  double squint = 0.12;
  double pupil = 0.44;
  EyeColor iris{0.42, 0.58, 0.9};
  double glow = 0;
  double scale = 1;
  double presence = 1;
  bool operator==(const EyePose&) const = default;
};

// 0...1; not finite (and negative) gives 0.
double clamp01(double v);

struct EyeAnimator {
  EyeSpring gazeX{0, 0, 0, 0.35};
  EyeSpring gazeY{0.12, 0, 0.12, 0.35};
  EyeSpring openness{0.58, 0, 0.58, 0.3};
  EyeSpring squint{0.12, 0, 0.12, 0.12};
  EyeSpring pupil{0.44, 0, 0.44, 0.3};
  EyeSpring scale{1, 0, 1, 0.1};
  EyeSpring glow{0, 0, 0, 0.35};
  EyeSpring blink{0, 0, 0, 0.07};
  EyeSpring pulse{0, 0, 0, 0.5};
  EyeSpring presence{1, 0, 1, 0.25};
  EyeSpring red{0.42, 0, 0.42, 0.45};
  EyeSpring green{0.58, 0, 0.58, 0.45};
  EyeSpring blue{0.9, 0, 0.9, 0.45};
  bool operator==(const EyeAnimator&) const = default;

  // The thirteen springs in their order.
  static const std::array<EyeSpring EyeAnimator::*, 13> allSprings;

  void step(double dt);
  // 1/60, 1/30 or 1/15 s, or none when everything has settled.
  std::optional<double> frameInterval() const;
  // Targets the clamped vector ((0, 0) when not finite) at `response`.
  void setGaze(double x, double y, double response);
  // The drawn state at media time t.
  EyePose pose(double t) const;
  void snap_all();
};

// Holds the published pose; assigns (and notifies) only on a change.
class EyesFrame {
 public:
  const EyePose& pose() const { return pose_; }
  // True when the pose differed and was published.
  bool publish(const EyePose& pose);
  void observe(std::function<void(const EyePose&)> observer) { observers_.push_back(std::move(observer)); }
  std::size_t publications() const { return publications_; }

 private:
  EyePose pose_;
  std::size_t publications_ = 0;
  std::vector<std::function<void(const EyePose&)>> observers_;
};

}  // namespace talvex::island_model
