#include "activity/screenshot_timer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/capture_commands.h"
#include "activity_test_support.h"
#include "runtime/services.h"
#include "support/command_app.h"
#include "support/wait_until.h"

namespace talvex::activity {
namespace {

using namespace std::chrono;

TEST(ScreenshotTimer, DelayAndJitter) {
  EXPECT_EQ(timer_delay(10, false, 123), 10s);
  EXPECT_EQ(timer_delay(45, false, 0), 45s);
  EXPECT_EQ(timer_delay(10, true, -5), 8s);  // before the epoch
  for (std::int64_t ns : {0LL, 999'999LL, 1'500'000'123LL, 7'777'777'777LL}) {
    const auto d = timer_delay(10, true, ns);
    EXPECT_GE(d, 8000ms) << ns;
    EXPECT_LT(d, 12000ms) << ns;
  }
  EXPECT_EQ(timer_delay(10, true, 500'000), 10000ms);
  EXPECT_EQ(timer_delay(1, true, 1), 800ms);  // truncated to whole milliseconds
}

// The loop on a fake wait: it counts waits and can stop after n of them.
struct LoopProbe {
  TimerLoopEnv env;
  std::vector<std::string> emitted;
  int captures = 0;
  bool stop_during_capture = false;
  bool stopped = false;
  Result<std::string> picture = std::string("data:image/jpeg;base64,AA==");

  LoopProbe() {
    env.capture = [this]() -> Result<std::string> {
      ++captures;
      if (stop_during_capture) stopped = true;
      return picture;
    };
    env.emit = [this](const std::string& data, std::uint64_t, std::uint64_t secs) -> Status {
      EXPECT_EQ(secs, 10u);
      emitted.push_back(data);
      return {};
    };
    env.wall_ns = [] { return std::int64_t{0}; };
  }
  void run(int waits) {
    int seen = 0;
    screenshot_timer_loop(
        env, 10, false, [&](milliseconds d) { EXPECT_EQ(d, 10s); return !stopped && seen++ < waits; },
        [&] { return stopped; });
  }
};

TEST(ScreenshotTimer, LoopEmitsSkipsFailuresAndStopsDuringCapture) {
  LoopProbe ok;
  ok.run(3);
  EXPECT_EQ(ok.emitted.size(), 3u);

  LoopProbe no_monitor;
  no_monitor.picture = fail("No monitor found");
  no_monitor.run(3);
  EXPECT_EQ(no_monitor.captures, 3);  // keeps going
  EXPECT_TRUE(no_monitor.emitted.empty());

  LoopProbe stopping;
  stopping.stop_during_capture = true;
  stopping.run(5);
  EXPECT_EQ(stopping.captures, 1);
  EXPECT_TRUE(stopping.emitted.empty());

  LoopProbe privacy;
  bool on = true;
  privacy.env.privacy_on = [&] { return on; };
  privacy.run(2);
  EXPECT_EQ(privacy.captures, 0);
  EXPECT_TRUE(privacy.emitted.empty());
}

class TimerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureWiring wiring;
    wiring.source = std::make_shared<platform::SimulatedScreenSource>();
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_capture_commands(*registry, std::move(wiring)).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root");
    app->manage(state);
  }
  void TearDown() override { app->services().stop_all(seconds(5)); }
  std::string call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    return talvex::testing::call(*app, command, std::move(args));
  }
  std::size_t running_loops() {
    std::size_t n = 0;
    for (const auto& name : app->services().names()) n += app->services().running(name) ? 1 : 0;
    return n;
  }

  testing::TempDir dir;
  std::shared_ptr<ScreenshotTimerState> state = std::make_shared<ScreenshotTimerState>();
  std::unique_ptr<runtime::App> app;
};

TEST_F(TimerCommands, StartsStopsAndReports) {
  EXPECT_EQ(call("screenshot_timer_status"), R"(ok {"running":false,"interval_secs":0,"jitter":false})");
  EXPECT_EQ(call("stop_screenshot_timer"), R"(ok {"running":false,"interval_secs":0,"jitter":false})");
  const std::pair<int, int> intervals[] = {{0, 10}, {3, 10}, {10, 10}, {11, 11}, {45, 45}};
  for (const auto& [asked, effective] : intervals) {
    EXPECT_EQ(call("start_screenshot_timer", {{"intervalSecs", asked}, {"jitter", asked == 45}}),
              "ok {\"running\":true,\"interval_secs\":" + std::to_string(effective) +
                  ",\"jitter\":" + (asked == 45 ? "true" : "false") + "}");
  }
  // Every start asked the loop before it to stop: only the last one is left.
  // Nothing here stops them, so a start that forgets its predecessor fails.
  talvex::testing::wait_until([&] { return running_loops() <= 1; }, seconds(10));
  EXPECT_EQ(running_loops(), 1u);
  EXPECT_TRUE(app->services().running("screenshot-timer-5"));
  EXPECT_EQ(call("stop_screenshot_timer"), R"(ok {"running":false,"interval_secs":45,"jitter":true})");
  EXPECT_TRUE(app->services().stop("screenshot-timer-5", seconds(5)));
  EXPECT_EQ(call("screenshot_timer_status"), R"(ok {"running":false,"interval_secs":45,"jitter":true})");
}

TEST_F(TimerCommands, ArgumentErrorsAndPoisonedLock) {
  EXPECT_EQ(call("start_screenshot_timer", {{"intervalSecs", 30.5}, {"jitter", false}}),
            "err invalid args `intervalSecs` for command `start_screenshot_timer`: invalid type: floating point `30.5`, "
            "expected u64");
  EXPECT_EQ(call("start_screenshot_timer", {{"intervalSecs", -1}, {"jitter", false}}),
            "err invalid args `intervalSecs` for command `start_screenshot_timer`: invalid value: integer `-1`, "
            "expected u64");
  EXPECT_EQ(call("start_screenshot_timer", {{"intervalSecs", 10}}),
            "err invalid args `jitter` for command `start_screenshot_timer`: command start_screenshot_timer missing "
            "required key jitter");
  try {
    auto guard = state->fields.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("screenshot_timer_status"), "err lock: poisoned lock: another task failed inside");
  EXPECT_EQ(call("stop_screenshot_timer"), "err lock: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace talvex::activity
