#include "speech/echo.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"

namespace talvex::speech {

namespace {
constexpr const char* kEchoTarget = "talvex_lib::features::platform_feature::speaker::echo";

class PassThrough : public EchoProcessor {
 public:
  Status render(const float*) override { return {}; }
  Status capture(const float* in, float* out) override {
    std::copy(in, in + kFrame, out);
    return {};
  }
};
}  // namespace

std::atomic<std::uint64_t> render_active_frames{0};

std::mutex& render_reference_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::deque<float>& render_reference_queue() {
  static auto* q = new std::deque<float>;
  return *q;
}

void push_render_reference(const float* samples, std::size_t count) {
  std::lock_guard lock(render_reference_mutex());
  auto& q = render_reference_queue();
  q.insert(q.end(), samples, samples + count);
  if (q.size() > kRenderReferenceCap) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - kRenderReferenceCap));
}

std::unique_ptr<EchoProcessor> make_pass_through_echo_processor() { return std::make_unique<PassThrough>(); }

void LinearResampler::process(const float* x, std::size_t n, std::vector<float>& out) {
  if (std::fabs(ratio_ - 1.0) < 2.220446049250313e-16) {
    out.insert(out.end(), x, x + n);
    return;
  }
  double p = position_;
  const double end = static_cast<double>(n);
  while (p < end) {
    const double fi = std::floor(p);
    const auto i = static_cast<std::ptrdiff_t>(fi);
    const float a = i < 0 ? last_ : x[i];
    const float b = static_cast<std::size_t>(i + 1) < n ? x[i + 1] : a;
    out.push_back(static_cast<float>(a + (b - a) * (p - fi)));
    p += ratio_;
  }
  position_ = p - end;
  if (n > 0) last_ = x[n - 1];
}

EchoStage::EchoStage(std::uint32_t sample_rate, std::uint16_t channels, std::unique_ptr<EchoProcessor> processor,
                     Sink sink)
    : processor_(std::move(processor)),
      sink_(std::move(sink)),
      channels_(std::max<std::size_t>(channels, 1)),
      converter_(static_cast<double>(std::max<std::uint32_t>(sample_rate, 1)) / kPipelineRate) {
  log::write(log::Level::Info, kEchoTarget, "Mic stream format",
             {{"sample_rate", std::to_string(sample_rate)}, {"channels", std::to_string(channels)}});
  {
    std::lock_guard lock(render_reference_mutex());
    render_reference_queue().clear();
  }
  render_active_frames.store(0);
  // Room for large device buffers, so the real-time thread seldom allocates.
  for (auto* v : {&mono_, &mic_, &render_, &out_}) v->reserve(1 << 16);
}

void EchoStage::report(const std::string& error) {
  if (failure_logged_) return;
  failure_logged_ = true;
  log::write(log::Level::Warn, kEchoTarget, "echo cancellation failed on a frame; passing the mic through",
             {{"error", error}});
}

void EchoStage::process(const float* x, std::size_t count) {
  out_.clear();
  mono_.clear();
  for (std::size_t i = 0; i < count; i += channels_) {
    const std::size_t k = std::min(channels_, count - i);
    float sum = 0;
    for (std::size_t j = 0; j < k; ++j) sum += x[i + j];
    mono_.push_back(sum / static_cast<float>(k));
  }
  converter_.process(mono_.data(), mono_.size(), mic_);
  {
    std::lock_guard lock(render_reference_mutex());
    auto& q = render_reference_queue();
    render_.insert(render_.end(), q.begin(), q.end());
    q.clear();
  }
  std::size_t r = 0;
  for (; r + kFrame <= render_.size(); r += kFrame) {
    double energy = 0;
    for (std::size_t j = 0; j < kFrame; ++j) energy += static_cast<double>(render_[r + j]) * render_[r + j];
    if (energy / kFrame > 1e-6) render_active_frames.fetch_add(1);
    if (auto s = processor_->render(render_.data() + r); !s.ok()) report(s.error());
  }
  render_.erase(render_.begin(), render_.begin() + static_cast<std::ptrdiff_t>(r));
  std::size_t m = 0;
  for (; m + kFrame <= mic_.size(); m += kFrame) {
    const std::size_t at = out_.size();
    out_.resize(at + kFrame);
    if (auto s = processor_->capture(mic_.data() + m, out_.data() + at); !s.ok()) {
      report(s.error());
      std::copy(mic_.begin() + static_cast<std::ptrdiff_t>(m), mic_.begin() + static_cast<std::ptrdiff_t>(m + kFrame),
                out_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  mic_.erase(mic_.begin(), mic_.begin() + static_cast<std::ptrdiff_t>(m));
  if (!out_.empty() && sink_) sink_(out_.data(), out_.size());
}

}  // namespace talvex::speech
