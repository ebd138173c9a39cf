#pragma once
// The fixture every journey test shares: the run's X display (the test skips
// without one), a scratch folder, and the real program, whose log the test
// reads and waits on. A journey's SetUp calls this one's first and returns
// when it skipped; the program is stopped before the display is closed.
// Include after the test framework (Xlib's macros clash with it).

#include <chrono>
#include <cstddef>
#include <string>

#include "support/program_run.h"
#include "support/temp_dir.h"
#include "support/x11_test_display.h"

namespace talvex::testing {

class JourneyTest : public ::testing::Test {
 protected:
  // `limit`: how long the journey waits for a line of the program's log.
  explicit JourneyTest(const std::string& folder, std::chrono::milliseconds limit = std::chrono::seconds(60),
                       bool need_xtest = true)
      : root_(folder), limit_(limit), need_xtest_(need_xtest) {}

  void SetUp() override {
    auto display = open_test_display(need_xtest_);
    if (!display.x) GTEST_SKIP() << display.skip;
    x_ = display.x;
    // A journey starts from the display as the server starts it, whatever the
    // one before left: the keys follow the pointer, and the pointer rests
    // where no window of the program shows (over the bar's strip it would show
    // the bar, which then takes the keys).
    XSetInputFocus(x_, PointerRoot, RevertToPointerRoot, CurrentTime);
    if (need_xtest_) XTestFakeMotionEvent(x_, DefaultScreen(x_), 1, DisplayHeight(x_, DefaultScreen(x_)) - 2, CurrentTime);
    XSync(x_, False);
  }
  void TearDown() override {
    (void)program_.stop();
    if (x_) XCloseDisplay(x_);
    x_ = nullptr;
  }

  std::string log() { return program_.log(); }
  std::string run_log() { return program_.run_log(); }
  bool logged(const std::string& text) { return program_.logged(text); }
  std::size_t count(const std::string& text) { return program_.count(text); }
  bool wait_logged(const std::string& text) { return program_.wait_logged(text, limit_); }
  bool wait_logged(const std::string& text, std::chrono::milliseconds limit) { return program_.wait_logged(text, limit); }

  Display* x_ = nullptr;
  TempDir root_;
  ProgramRun program_;

 private:
  std::chrono::milliseconds limit_;
  bool need_xtest_;
};

}  // namespace talvex::testing
