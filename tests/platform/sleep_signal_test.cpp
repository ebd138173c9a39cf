// The login manager's sleep signal, from a fake manager of our own on a
// private bus. Skips where the bus daemon is missing.

#include "platform/sleep_signal.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/env_path.h"
#include "support/private_bus.h"

namespace talvex::platform {
namespace {

using namespace std::chrono_literals;

testing::PrivateBus& bus() {
  static testing::PrivateBus b;
  return b;
}

// The fake manager; `say` sends one line and waits for its "sent" answer.
class FakeManager {
 public:
  FakeManager() {
    Command c(talvex::testing::env_path("TALVEX_FAKE_LOGIN_MANAGER"), {bus().address()});
    c.stderr_mode = Stdio::Inherit;
    auto spawned = ChildProcess::spawn(c);
    if (!spawned.ok()) return;
    child_ = std::move(spawned).value();
    stdin_ = std::make_unique<PipeWriter>(child_->take_stdin());
    out_ = child_->take_stdout();
  }
  bool ready() { return child_ && testing::read_first_line(out_.get(), 20s) == "ready"; }
  bool say(const std::string& line) {
    return stdin_->write_all(line + "\n").ok() && testing::read_first_line(out_.get(), 20s) == "sent " + line;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::unique_ptr<PipeWriter> stdin_;
  Fd out_;
};

// A listener on its own thread recording what it hears.
class Listener {
 public:
  explicit Listener(std::unique_ptr<SleepSignal> signal) : signal_(std::move(signal)) {
    thread_ = std::thread([this] {
      auto result = signal_->listen(
          [this](SleepChange change) {
            std::lock_guard lock(mutex_);
            heard_.push_back(change == SleepChange::Woke ? "woke" : "sleeping");
            cv_.notify_all();
          },
          [this] {
            std::lock_guard lock(mutex_);
            listening_ = true;
            cv_.notify_all();
          });
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      cv_.notify_all();
    });
  }
  ~Listener() {
    signal_->stop();
    thread_.join();
  }
  bool listening() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return listening_ || result_; }) && listening_;
  }
  // What was heard once there are `n` of them.
  std::vector<std::string> heard(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 20s, [&] { return heard_.size() >= n; });
    return heard_;
  }
  // The end of `listen`, once it has returned.
  std::optional<Status> ended(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return result_.has_value(); });
    return result_;
  }
  SleepSignal& signal() { return *signal_; }

 private:
  std::unique_ptr<SleepSignal> signal_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> heard_;
  bool listening_ = false;
  std::optional<Status> result_;
  std::thread thread_;
};

class SleepSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus().skip().empty()) GTEST_SKIP() << bus().skip();
  }
};

TEST_F(SleepSignalTest, OnlyTheManagersEndOfSleepCounts) {
  FakeManager manager;
  ASSERT_TRUE(manager.ready());
  Listener listener(make_login_sleep_signal(bus().address()));
  ASSERT_TRUE(listener.listening());
  // The other sender's wake reaches the listener, if at all, before the
  // manager's next signal.
  ASSERT_TRUE(manager.say("impostor-wake"));
  ASSERT_TRUE(manager.say("sleep"));
  EXPECT_EQ(listener.heard(1), std::vector<std::string>{"sleeping"});
  ASSERT_TRUE(manager.say("wake"));
  ASSERT_TRUE(manager.say("impostor-wake"));
  ASSERT_TRUE(manager.say("wake"));
  EXPECT_EQ(listener.heard(3), (std::vector<std::string>{"sleeping", "woke", "woke"}));
}

TEST_F(SleepSignalTest, StopEndsTheListenAndABusOutOfReachFails) {
  {
    Listener listener(make_login_sleep_signal(bus().address()));
    ASSERT_TRUE(listener.listening());
    listener.signal().stop();
    const auto ended = listener.ended(20s);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->ok());
  }
  // Stopped before it listens: it returns at once.
  auto early = make_login_sleep_signal(bus().address());
  early->stop();
  EXPECT_TRUE(early->listen([](SleepChange) {}, [] { ADD_FAILURE() << "listened after a stop"; }).ok());

  auto nowhere = make_login_sleep_signal("unix:path=/nonexistent/talvex-bus");
  const auto failed = nowhere->listen([](SleepChange) {}, [] {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("bus: ", 0), 0u) << failed.error();
}

}  // namespace
}  // namespace talvex::platform
