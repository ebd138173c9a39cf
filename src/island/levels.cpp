#include "island/levels.h"

#include <bit>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "island/island.h"
#include "island/talvex_island.h"
#include "runtime/services.h"

namespace talvex::island_eyes {

std::atomic<std::uint32_t> speaking_level{0};
std::atomic<std::uint32_t> listening_level{0};
std::atomic<bool> level_thread_parked{false};

namespace {

constexpr const char* kLevelsTarget = "talvex_lib::island_eyes";
constexpr std::chrono::milliseconds kTick{33};

std::mutex starter_mutex;
LevelThread::Starter configured_starter;

LevelThread& process_level_thread() {
  static LevelThread thread(LevelThread::Ports{
      [](std::function<void(runtime::ServiceContext&)> loop) -> Status {
        LevelThread::Starter start;
        {
          std::lock_guard lock(starter_mutex);
          start = configured_starter;
        }
        if (!start) return fail("no service runner");
        return start(std::move(loop));
      },
  });
  return thread;
}

bool active() { return eyes_active.load(std::memory_order_relaxed); }

float smooth(float level, float target) {
  const float k = target > level ? 0.6f : 0.25f;
  level = level + (target - level) * k;
  return level < 0.01f ? 0.0f : level;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

void feed_level(std::atomic<std::uint32_t>& slot, const float* samples, std::size_t count) {
  if (count == 0 || !samples || !active()) return;
  float sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
  const float mean = sum / static_cast<float>(count);
  const float rms = std::sqrt(mean);
  if (mean > 0 && std::isfinite(rms)) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(rms);
    std::uint32_t current = slot.load(std::memory_order_relaxed);
    while (bits > current && !slot.compare_exchange_weak(current, bits, std::memory_order_relaxed)) {
    }
  }
  if (level_thread_parked.load(std::memory_order_relaxed)) wake_level_thread();
}

void wake_level_thread() { process_level_thread().wake(); }

void configure_level_thread(LevelThread::Starter start) {
  std::lock_guard lock(starter_mutex);
  configured_starter = std::move(start);
}

void look_at(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  if (!active() || !macos_island::island_active.load(std::memory_order_relaxed)) return;
  talvex_island_look_at(x, y);
}

std::optional<Point> parse_point(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* x = member(value, "x");
  const nlohmann::json* y = member(value, "y");
  if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
  return Point{x->get<double>(), y->get<double>()};
}

std::vector<Point> parse_points(const nlohmann::json& value) {
  std::vector<Point> out;
  if (!value.is_array()) return out;
  for (const auto& element : value)
    if (auto p = parse_point(element)) out.push_back(*p);
  return out;
}

float LevelSmoother::target_of(float rms) {
  if (!(rms > 0) || !std::isfinite(rms)) return 0;
  const float t = (20.0f * std::log10(rms) + 50.0f) / 40.0f;
  return std::fmin(std::fmax(t, 0.0f), 1.0f);
}

std::optional<std::pair<float, float>> LevelSmoother::tick(std::atomic<std::uint32_t>& speaking,
                                                           std::atomic<std::uint32_t>& listening) {
  s_ = smooth(s_, target_of(std::bit_cast<float>(speaking.exchange(0))));
  l_ = smooth(l_, target_of(std::bit_cast<float>(listening.exchange(0))));
  std::optional<std::pair<float, float>> send;
  const bool fell_silent = s_ == 0 && l_ == 0 && (s0_ != 0 || l0_ != 0);
  if (std::fabs(s_ - s0_) > 0.01f || std::fabs(l_ - l0_) > 0.01f || fell_silent) {
    s0_ = s_;
    l0_ = l_;
    send = std::pair{s_, l_};
  }
  idle_ = s_ == 0 && l_ == 0 ? idle_ + 1 : 0;
  return send;
}

LevelThread::LevelThread(Ports ports) : ports_(std::move(ports)) {
  if (!ports_.voice) ports_.voice = &talvex_island_voice;
}

void LevelThread::wake() {
  std::call_once(once_, [this] {
    auto started = ports_.start([this](runtime::ServiceContext& ctx) { run(ctx); });
    if (!started.ok()) {
      log::warn(kLevelsTarget, "island eyes: no level thread: {}", started.error());
      return;
    }
    has_thread_ = true;
  });
  if (has_thread_) unpark();
}

void LevelThread::unpark() {
  {
    std::lock_guard lock(mutex_);
    token_ = true;
  }
  cv_.notify_one();
}

void LevelThread::park(runtime::ServiceContext& ctx) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return token_ || ctx.stopping(); });
  token_ = false;
}

void LevelThread::run(runtime::ServiceContext& ctx) {
  ctx.on_stop([this] { unpark(); });
  LevelSmoother levels;
  while (!ctx.stopping()) {
    if (levels.wants_park() || !active()) {
      ports_.parked->store(true);
      const bool empty = ports_.speaking->load() == 0 && ports_.listening->load() == 0;
      if (empty || !active()) park(ctx);
      ports_.parked->store(false);
      levels.parked();
    }
    if (!ctx.wait_for(kTick)) return;
    if (auto send = levels.tick(*ports_.speaking, *ports_.listening)) {
      if (macos_island::island_active.load(std::memory_order_relaxed)) ports_.voice(send->first, send->second);
    }
  }
}

}  // namespace talvex::island_eyes
