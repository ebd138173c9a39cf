#include "island/levels.h"

#include <bit>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "island/island.h"
#include "rig.h"
#include "runtime/services.h"

namespace talvex::island_eyes {
namespace {

using namespace std::chrono_literals;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Switches {
  Switches(bool island, bool eyes) {
    macos_island::island_active = island;
    eyes_active = eyes;
  }
  ~Switches() {
    macos_island::island_active = false;
    eyes_active = false;
  }
};

float level_of(const std::atomic<std::uint32_t>& slot) { return std::bit_cast<float>(slot.load()); }

void feed(std::atomic<std::uint32_t>& slot, float value, std::size_t count = 480) {
  std::vector<float> block(count, value);
  feed_level(slot, block.data(), block.size());
}

TEST(LevelSmoother, RisesDecaysAndSendsOneFinalSilence) {
  Switches on(true, true);
  std::atomic<std::uint32_t> speaking{0};
  std::atomic<std::uint32_t> listening{0};
  LevelSmoother levels;
  std::vector<float> sent;
  for (float expected : {0.45f, 0.63f, 0.702f}) {
    feed(speaking, 0.1f);
    auto send = levels.tick(speaking, listening);
    ASSERT_TRUE(send);
    EXPECT_NEAR(send->first, expected, 1e-6);
    EXPECT_EQ(send->second, 0);
    EXPECT_EQ(speaking.load(), 0u);  // drained
  }
  float s = levels.speaking();
  int sends = 0;
  std::optional<std::pair<float, float>> last;
  for (int i = 0; i < 60; ++i) {
    auto send = levels.tick(speaking, listening);
    const float decayed = s * 0.75f < 0.01f ? 0.0f : s * 0.75f;
    EXPECT_NEAR(levels.speaking(), decayed, 1e-6);
    s = levels.speaking();
    if (send) {
      ++sends;
      last = send;
    }
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (std::pair{0.0f, 0.0f}));
  EXPECT_FALSE(levels.tick(speaking, listening));
  EXPECT_TRUE(levels.wants_park());
  levels.parked();
  EXPECT_FALSE(levels.wants_park());
  EXPECT_GT(sends, 5);
}

TEST(LevelSmoother, DecibelMap) {
  EXPECT_EQ(LevelSmoother::target_of(0), 0);
  EXPECT_EQ(LevelSmoother::target_of(0.001f), 0);  // -60 dBFS
  EXPECT_NEAR(LevelSmoother::target_of(0.1f), 0.75, 1e-6);
  EXPECT_EQ(LevelSmoother::target_of(0.5f), 1);
  EXPECT_EQ(LevelSmoother::target_of(kNaN), 0);
}

TEST(FeedLevel, KeepsTheLoudestAndIgnoresSilenceAndNonFiniteBlocks) {
  std::atomic<std::uint32_t> slot{0};
  {
    Switches off(true, false);
    feed(slot, 0.5f);
    EXPECT_EQ(slot.load(), 0u);
  }
  Switches on(true, true);
  feed(slot, 0, 480);
  feed(slot, 0.3f, 0);
  feed(slot, kNaN);
  feed(slot, std::numeric_limits<float>::infinity());
  feed_level(slot, nullptr, 10);
  EXPECT_EQ(slot.load(), 0u);
  feed(slot, 0.2f);
  feed(slot, 0.4f);
  feed(slot, 0.1f);
  EXPECT_NEAR(level_of(slot), 0.4f, 1e-6);
}

TEST(FeedLevel, ConcurrentFeedersLoseNoMaximum) {
  Switches on(true, true);
  std::atomic<std::uint32_t> slot{0};
  std::vector<std::thread> feeders;
  for (int t = 0; t < 4; ++t) {
    feeders.emplace_back([&slot, t] {
      for (int i = 1; i <= 500; ++i) {
        const float v = static_cast<float>(i * 4 + t) / 10000.0f;
        feed_level(slot, &v, 1);
      }
    });
  }
  for (auto& f : feeders) f.join();
  EXPECT_EQ(level_of(slot), 2003.0f / 10000.0f);
}

// What the level thread hands the island.
struct VoiceLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<double, double>> calls;
};
VoiceLog& voice_log() {
  static VoiceLog log;
  return log;
}
void record_voice(double s, double l) {
  std::lock_guard lock(voice_log().mutex);
  voice_log().calls.emplace_back(s, l);
  voice_log().cv.notify_all();
}

template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::unique_lock lock(voice_log().mutex);
    voice_log().cv.wait_for(lock, 10ms);
  }
  return done();
}

class LevelThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(voice_log().mutex);
    voice_log().calls.clear();
  }
  LevelThread make() {
    LevelThread::Ports ports;
    ports.start = [this](std::function<void(runtime::ServiceContext&)> loop) {
      return services.start("island-eyes", std::move(loop));
    };
    ports.voice = &record_voice;
    ports.speaking = &speaking;
    ports.listening = &listening;
    ports.parked = &parked;
    return LevelThread(ports);
  }
  std::size_t calls() {
    std::lock_guard lock(voice_log().mutex);
    return voice_log().calls.size();
  }

  std::atomic<std::uint32_t> speaking{0};
  std::atomic<std::uint32_t> listening{0};
  std::atomic<bool> parked{false};
  runtime::Services services;
};

TEST_F(LevelThreadTest, SendsWhileThereIsSoundAndParksWhenTheEyesGoOff) {
  Switches on(true, true);
  auto thread = make();
  thread.wake();
  ASSERT_TRUE(thread.has_thread());
  ASSERT_TRUE(eventually([&] { return parked.load(); }));  // nothing to show yet
  feed(listening, 0.1f);
  thread.wake();
  ASSERT_TRUE(eventually([&] { return calls() >= 1; }));
  {
    std::lock_guard lock(voice_log().mutex);
    EXPECT_EQ(voice_log().calls[0].first, 0);
    EXPECT_NEAR(voice_log().calls[0].second, 0.45, 1e-6);
  }
  // The level decays, one final silence is sent, and the thread parks again.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(voice_log().mutex);
    return voice_log().calls.back() == std::pair{0.0, 0.0};
  }));
  ASSERT_TRUE(eventually([&] { return parked.load(); }));

  eyes_active = false;
  speaking = std::bit_cast<std::uint32_t>(0.5f);  // left in the slot: the thread parks all the same
  thread.wake();
  ASSERT_TRUE(eventually([&] { return parked.load(); }));
  EXPECT_TRUE(services.stop("island-eyes", 2s));
}

TEST_F(LevelThreadTest, WithTheBarOnTopTheIslandIsNeverCalled) {
  Switches bar(false, true);
  auto thread = make();
  thread.wake();
  ASSERT_TRUE(eventually([&] { return parked.load(); }));
  feed(speaking, 0.2f);
  thread.wake();
  ASSERT_TRUE(eventually([&] { return !parked.load(); }));
  ASSERT_TRUE(eventually([&] { return parked.load(); }));  // silent again after about a second
  EXPECT_EQ(calls(), 0u);
  EXPECT_TRUE(services.stop("island-eyes", 2s));
}

TEST(LevelThread, StartsOnceUnderConcurrentWakes) {
  std::atomic<int> starts{0};
  LevelThread::Ports ports;
  ports.start = [&](std::function<void(runtime::ServiceContext&)>) -> Status {
    ++starts;
    return {};
  };
  LevelThread thread(ports);
  std::vector<std::thread> wakers;
  for (int i = 0; i < 8; ++i) wakers.emplace_back([&] { thread.wake(); });
  for (auto& w : wakers) w.join();
  EXPECT_EQ(starts.load(), 1);
  EXPECT_TRUE(thread.has_thread());
}

TEST(LevelThread, AFailedStartIsNotRetried) {
  int starts = 0;
  LevelThread::Ports ports;
  ports.start = [&](std::function<void(runtime::ServiceContext&)>) -> Status {
    ++starts;
    return fail("no threads left");
  };
  LevelThread thread(ports);
  thread.wake();
  thread.wake();
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(thread.has_thread());
}

TEST(LookAt, OnlyFinitePointsWhileTheIslandAndItsEyesAreActive) {
  island::test::Rig rig;
  island::IslandController::reset_shared();
  island::configure_island(rig.ports());
  talvex_island_start(&island::test::record_action);
  {
    Switches bar(false, false);
    look_at(1, 2);
  }
  {
    Switches no_eyes(true, false);
    look_at(1, 2);
  }
  {
    Switches on(true, true);
    look_at(std::numeric_limits<double>::infinity(), 2);
    look_at(3, 4);
  }
  EXPECT_EQ(rig.eyes->calls.back(), "look_at 3 4");
  EXPECT_EQ(std::count_if(rig.eyes->calls.begin(), rig.eyes->calls.end(),
                          [](const std::string& c) { return c.rfind("look_at", 0) == 0; }),
            1);
  island::IslandController::reset_shared();
  island::configure_island({});
}

TEST(ParsePoint, NumbersOnly) {
  using nlohmann::json;
  EXPECT_EQ(parse_point(json::parse(R"({"x": 3, "y": -2.5})"))->y, -2.5);
  EXPECT_EQ(parse_point(json::parse(R"({"x": 3, "y": -2.5})"))->x, 3);
  EXPECT_FALSE(parse_point(json::parse(R"({"x": "3", "y": 1})")));
  EXPECT_FALSE(parse_point(json::parse(R"({"x": 3})")));
  EXPECT_FALSE(parse_point(json::parse("[3, 1]")));
  const auto points = parse_points(json::parse(R"([{"x": 1, "y": 1}, 5, {"x": 2}, {"x": 18446744073709551615, "y": -1}])"));
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 18446744073709551615.0);
  EXPECT_TRUE(parse_points(json::parse("{}")).empty());
}

}  // namespace
}  // namespace talvex::island_eyes
