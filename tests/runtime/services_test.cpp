#include "runtime/services.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"

namespace talvex::runtime {
namespace {

using namespace std::chrono_literals;

// A latch that tests wait on instead of sleeping.
class Signal {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool wait(int at_least = 1) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return count_ >= at_least; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A loop that runs until it is asked to stop.
auto until_stopped(Signal& started) {
  return [&started](ServiceContext& service) {
    started.set();
    while (service.wait_for(1h)) {
    }
  };
}

TEST(Services, StopAllEndsLoopsNewestFirstAndRunsTheirHooks) {
  Services services;
  std::mutex m;
  std::vector<std::string> order;
  Signal started;
  for (const char* name : {"first", "second", "third"}) {
    ASSERT_TRUE(services
                    .start(name,
                           [&, name = std::string(name)](ServiceContext& service) {
                             service.on_stop([&, name] {
                               std::lock_guard lock(m);
                               order.push_back("hook " + name);
                             });
                             started.set();
                             while (service.wait_for(1h)) {
                             }
                             std::lock_guard lock(m);
                             order.push_back("ended " + name);
                           })
                    .ok());
  }
  ASSERT_TRUE(started.wait(3));
  EXPECT_EQ(services.names(), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(services.stop_all(5s).empty());
  // A service's hook and its own end may come in either order; a service
  // is only asked once the newer ones have ended.
  const auto at = [&](const std::string& what) { return std::find(order.begin(), order.end(), what) - order.begin(); };
  ASSERT_EQ(order.size(), 6u);
  EXPECT_LT(at("ended third"), at("hook second"));
  EXPECT_LT(at("ended second"), at("hook first"));
  EXPECT_LT(at("ended third"), at("ended second"));
  EXPECT_LT(at("ended second"), at("ended first"));
  EXPECT_TRUE(services.names().empty());
  const auto late = services.start("after", [](ServiceContext&) {});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "services are stopping; after was not started");
}

TEST(Services, AThrowingLoopIsLoggedAndStartedAgain) {
  log::Capture capture;
  Services services(Services::Options{std::chrono::milliseconds(1)});
  std::atomic<int> runs{0};
  Signal third;
  ASSERT_TRUE(services
                  .start("flaky",
                         [&](ServiceContext& service) {
                           if (++runs < 3) throw std::runtime_error("device gone");
                           third.set();
                           while (service.wait_for(1h)) {
                           }
                         })
                  .ok());
  ASSERT_TRUE(third.wait());
  EXPECT_TRUE(services.running("flaky"));
  int failures = 0;
  for (const auto& r : capture.records()) failures += r.message == "service flaky failed: device gone";
  EXPECT_EQ(failures, 2);
}

TEST(Services, EveryKeepsTickingAfterAThrowingTick) {
  log::Capture quiet;
  Services services;
  std::atomic<int> ticks{0};
  Signal three;
  ASSERT_TRUE(services
                  .every("ticker", 1ms,
                         [&] {
                           const int n = ++ticks;
                           if (n == 3) three.set();
                           if (n % 2 == 1) throw 42;  // not even a std::exception
                         })
                  .ok());
  ASSERT_TRUE(three.wait());
  EXPECT_TRUE(services.stop("ticker", 5s));
  EXPECT_FALSE(services.running("ticker"));
}

TEST(Services, ALoopThatIgnoresItsStopIsLeftBehindWithinTheDeadline) {
  log::Capture quiet;
  Services services;
  Signal started;
  auto release = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(services
                  .start("stubborn",
                         [&started, release](ServiceContext&) {
                           started.set();
                           while (!release->load()) std::this_thread::yield();
                         })
                  .ok());
  Signal polite;
  ASSERT_TRUE(services.start("polite", until_stopped(polite)).ok());
  ASSERT_TRUE(started.wait());
  ASSERT_TRUE(polite.wait());
  EXPECT_EQ(services.stop_all(50ms), (std::vector<std::string>{"stubborn"}));
  release->store(true);  // let the thread left behind finish
}

TEST(Services, NamesAreUniqueWhileRunningAndFreeOnceEnded) {
  Services services;
  Signal started;
  ASSERT_TRUE(services.start("poll", until_stopped(started)).ok());
  ASSERT_TRUE(started.wait());
  const auto again = services.start("poll", [](ServiceContext&) {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "service poll is already running");
  EXPECT_FALSE(services.start("", [](ServiceContext&) {}).ok());

  EXPECT_TRUE(services.stop("poll", 5s));
  Signal ended;
  ASSERT_TRUE(services.start("poll", [&](ServiceContext&) { ended.set(); }).ok());
  ASSERT_TRUE(ended.wait());
}

TEST(Services, AStopHookAddedAfterTheStopRunsAtOnce) {
  Services services;
  Signal started;
  Signal hooked;
  ASSERT_TRUE(services
                  .start("late-hook",
                         [&](ServiceContext& service) {
                           started.set();
                           while (service.wait_for(1h)) {
                           }
                           EXPECT_TRUE(service.stopping());
                           service.on_stop([&] { hooked.set(); });
                         })
                  .ok());
  ASSERT_TRUE(started.wait());
  EXPECT_TRUE(services.stop("late-hook", 5s));
  EXPECT_TRUE(hooked.wait());
}

}  // namespace
}  // namespace talvex::runtime
