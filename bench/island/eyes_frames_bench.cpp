// The eyes' frames as the island draws them through the first minute's
// pulse: a breath every 1.6 s at 15 frames a second, at the frame timer's
// own times (67 ms apart, which never line up with the breath), each into a
// picture of the area a frame repaints. The counters are the pictures of
// the eye drawn rather than found, per frame, past the first breath. And
// the frames of a blink, which past the first minute are nearly all the
// frames an idle island draws.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "island/eyes_drawing.h"
#include "island_model/eyes_metrics.h"
#include "viewkit/canvas.h"

namespace {

namespace island = talvex::island;
namespace im = talvex::island_model;
namespace vk = talvex::viewkit;

im::EyePose breathing(double t) {
  im::EyePose p;
  p.iris = {1, 0.62, 0.24};
  p.openness = 1;
  p.squint = 0;
  const double wave = (1 - std::cos(2 * std::numbers::pi * t / 1.6)) / 2;
  p.glow = 1 - 0.55 * (1 - wave);
  p.scale = 1 + 0.05 * wave;
  return p;
}

// The pair of eyes a benchmark draws, at the scale and diameter of its
// arguments, each frame into a picture of its own as the island does.
struct EyePair {
  explicit EyePair(const benchmark::State& state)
      : scale(static_cast<double>(state.range(0))), metrics{static_cast<double>(state.range(1)), 6} {}
  void draw(const im::EyePose& pose) {
    vk::Image image(layout.canvas_width, layout.canvas_height, scale);
    vk::Canvas canvas(image);
    painter.draw_pair(canvas, pose, metrics);
  }
  double scale;
  im::EyesMetrics metrics;
  island::EyePairLayout layout = island::EyePairLayout::for_metrics(metrics);
  island::EyePainter painter;
};

void BM_EyePulseFrame(benchmark::State& state) {
  EyePair eyes(state);
  island::EyePainter& painter = eyes.painter;
  constexpr double kFrame = 0.067;
  auto frame = [&](long n) { eyes.draw(breathing(static_cast<double>(n) * kFrame)); };
  long n = 0;
  for (; n < 24; ++n) frame(n);  // the first breath fills the pictures
  const std::size_t drawn_before = painter.eyes_drawn();
  long frames = 0;
  for (auto _ : state) {
    frame(n++);
    ++frames;
  }
  state.counters["eyes_drawn_per_frame"] =
      static_cast<double>(painter.eyes_drawn() - drawn_before) / static_cast<double>(std::max(frames, 1L));
}
// A blink as the frame timer draws it at 60 frames a second: the lids close
// and open again, so no frame's pose is one drawn before (each blink's
// frames fall at other times of its motion). The eyes are idle: half open,
// blue, no glow.
im::EyePose blinking(double b) {
  im::EyePose p;
  p.iris = {0.42, 0.58, 0.9};
  p.openness = 0.58 * (1 - b);
  p.squint = 0.12;
  p.pupil = 0.44;
  return p;
}

void BM_EyeBlinkFrame(benchmark::State& state) {
  EyePair eyes(state);
  constexpr double kFrame = 1.0 / 60;
  long n = 0;
  for (auto _ : state) {
    // 27 frames a blink; each blink starts a little later in its motion.
    const double t = static_cast<double>(n % 27) * kFrame + static_cast<double>(n / 27 % 997) * 1e-4;
    // Closes in about 0.1 s, opens in about 0.35 s.
    const double b = t < 0.1 ? t / 0.1 : std::max(0.0, 1 - (t - 0.1) / 0.35);
    eyes.draw(blinking(b));
    ++n;
  }
}
BENCHMARK(BM_EyeBlinkFrame)->ArgNames({"scale", "diameter"})->Args({1, 12})->Args({2, 12})->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_EyePulseFrame)->ArgNames({"scale", "diameter"})->Args({1, 12})->Args({1, 20})->Args({2, 12})->Unit(benchmark::kMicrosecond);

}  // namespace
