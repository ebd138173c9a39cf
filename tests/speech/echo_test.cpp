#include <gtest/gtest.h>

#include <cmath>

#include "log_sink.h"
#include "speech/echo.h"

namespace talvex::speech {
namespace {

TEST(LinearResampler, IdentityAndRatioCarryPositionAcrossBlocks) {
  LinearResampler same(1.0);
  std::vector<float> out;
  const float x[] = {0.1f, 0.2f, 0.3f};
  same.process(x, 3, out);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.3f}));

  // Interpolates between neighbours and carries the position into the next block.
  LinearResampler up(0.75);
  out.clear();
  const float ramp[] = {0, 1, 2, 3};
  up.process(ramp, 4, out);
  EXPECT_EQ(out, (std::vector<float>{0, 0.75f, 1.5f, 2.25f, 3, 3}));
  EXPECT_DOUBLE_EQ(up.position(), 0.5);
  out.clear();
  const float next[] = {4, 5};
  up.process(next, 2, out);
  EXPECT_EQ(out, (std::vector<float>{4.5f, 5}));

  // 10 ms of a 44.1 kHz device is 10 ms at 48 kHz, give or take the carry.
  LinearResampler cd(0.91875);
  std::vector<float> block(441, 0.5f);
  std::size_t total = 0;
  for (int i = 0; i < 100; ++i) {
    out.clear();
    cd.process(block.data(), block.size(), out);
    EXPECT_TRUE(out.size() == 480 || out.size() == 481) << out.size();
    total += out.size();
  }
  EXPECT_NEAR(static_cast<double>(total), 48000.0, 1.0);
}

class FailingProcessor : public EchoProcessor {
 public:
  Status render(const float*) override { return fail("invalid sample rate 44100"); }
  Status capture(const float*, float*) override { return fail("invalid sample rate 44100"); }
};

TEST(EchoStage, WholeFramesOnlyWithLeftoversCarried) {
  std::vector<std::size_t> blocks;
  EchoStage stage(48000, 1, make_pass_through_echo_processor(),
                  [&](const float*, std::size_t n) { blocks.push_back(n); });
  std::vector<float> buffer(512, 0.25f);
  stage.process(buffer.data(), buffer.size());  // 480, 32 left
  stage.process(buffer.data(), buffer.size());  // 480, 64 left
  stage.process(buffer.data(), 100);            // 164: nothing
  stage.process(buffer.data(), 316);            // 480
  EXPECT_EQ(blocks, (std::vector<std::size_t>{480, 480, 480}));
}

TEST(EchoStage, StereoIsMixedToMonoAndCounted) {
  std::vector<float> got;
  EchoStage stage(48000, 2, make_pass_through_echo_processor(),
                  [&](const float* b, std::size_t n) { got.insert(got.end(), b, b + n); });
  std::vector<float> buffer;
  for (int i = 0; i < 480; ++i) {
    buffer.push_back(1.0f);
    buffer.push_back(0.0f);
  }
  stage.process(buffer.data(), buffer.size());
  ASSERT_EQ(got.size(), 480u);
  EXPECT_FLOAT_EQ(got[0], 0.5f);
}

TEST(EchoStage, RenderEnergyCountsOnlyAboveThreshold) {
  EchoStage stage(48000, 1, make_pass_through_echo_processor(), nullptr);
  std::vector<float> silent(480, 0.0f), loud(480, 0.01f), mic(480, 0.0f);
  push_render_reference(silent.data(), silent.size());
  stage.process(mic.data(), mic.size());
  EXPECT_EQ(render_active_frames.load(), 0u);
  push_render_reference(loud.data(), loud.size());
  stage.process(mic.data(), mic.size());
  EXPECT_EQ(render_active_frames.load(), 1u);
  // A new stage empties the queue and starts counting again.
  push_render_reference(loud.data(), loud.size());
  EchoStage next(48000, 1, make_pass_through_echo_processor(), nullptr);
  EXPECT_EQ(render_active_frames.load(), 0u);
  std::lock_guard lock(render_reference_mutex());
  EXPECT_TRUE(render_reference_queue().empty());
}

TEST(EchoStage, ReferenceQueueKeepsTheNewestHalfSecond) {
  std::vector<float> many(30000, 0.0f);
  many.back() = 1.0f;
  push_render_reference(many.data(), many.size());
  std::lock_guard lock(render_reference_mutex());
  EXPECT_EQ(render_reference_queue().size(), kRenderReferenceCap);
  EXPECT_EQ(render_reference_queue().back(), 1.0f);
  render_reference_queue().clear();
}

TEST(EchoStage, AFailingProcessorPassesTheMicThroughAndWarnsOnce) {
  test::ScopedSink logs;
  std::vector<float> got;
  EchoStage stage(48000, 1, std::make_unique<FailingProcessor>(),
                  [&](const float* b, std::size_t n) { got.insert(got.end(), b, b + n); });
  std::vector<float> buffer(960);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i) / 1000.0f;
  std::vector<float> reference(960, 0.5f);
  push_render_reference(reference.data(), reference.size());
  stage.process(buffer.data(), buffer.size());
  stage.process(buffer.data(), buffer.size());
  ASSERT_EQ(got.size(), 1920u);
  EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 960), buffer);
  EXPECT_EQ(logs.sink->messages(log::Level::Warn),
            (std::vector<std::string>{"echo cancellation failed on a frame; passing the mic through"}));
}

}  // namespace
}  // namespace talvex::speech

namespace talvex::speech {
namespace {

TEST(WebRtcEcho, ThreeHundredFramesWithoutError) {
  auto processor = make_default_echo_processor();
  std::vector<float> far(kFrame), near(kFrame), out(kFrame);
  for (int f = 0; f < 300; ++f) {
    for (std::size_t i = 0; i < kFrame; ++i) {
      const double t = static_cast<double>(f * static_cast<int>(kFrame) + static_cast<int>(i)) / kPipelineRate;
      far[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t));
      near[i] = 0.5f * far[i];
    }
    ASSERT_TRUE(processor->render(far.data()).ok()) << f;
    auto s = processor->capture(near.data(), out.data());
    ASSERT_TRUE(s.ok()) << f << ": " << s.error();
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
  }
}

}  // namespace
}  // namespace talvex::speech
