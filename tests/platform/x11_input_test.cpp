#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "platform/input.h"
#include "support/xvfb.h"

// After the test framework: Xlib's macros clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace talvex::platform {
namespace {

TEST(X11Input, TheDesktopsMovesClicksAndScrollsReachTheGlobalMonitors) {
  testing::Xvfb server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  auto input = make_x11_input(server.display());
  ASSERT_NE(input, nullptr);
  std::vector<InputEvent> seen;
  ASSERT_TRUE(input->add_global_monitor(event_mask(InputEventType::MouseMoved) | event_mask(InputEventType::ScrollWheel) |
                                            event_mask(InputEventType::LeftMouseUp),
                                        [&](const InputEvent& e) { seen.push_back(e); })
                  .ok());

  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  XTestFakeMotionEvent(d, 0, 200, 100, 0);
  XTestFakeButtonEvent(d, 5, True, 0);
  XTestFakeButtonEvent(d, 5, False, 0);
  XTestFakeButtonEvent(d, 4, True, 0);
  XTestFakeButtonEvent(d, 4, False, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);

  // The monitors' calls are posted; here they run at once.
  const Input::Post post = [](std::function<void()> work) { work(); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto count = [&](InputEventType type) {
    int n = 0;
    for (const auto& e : seen) n += e.type == type;
    return n;
  };
  while (count(InputEventType::LeftMouseUp) == 0 && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(input->pump(std::chrono::milliseconds(100), post));
  }
  EXPECT_GE(count(InputEventType::MouseMoved), 1);
  std::vector<double> deltas;
  for (const auto& e : seen) {
    if (e.type == InputEventType::ScrollWheel) deltas.push_back(e.scroll_delta_y);
  }
  EXPECT_EQ(deltas, (std::vector<double>{10, -10}));
  EXPECT_EQ(count(InputEventType::LeftMouseUp), 1);

  // Global points: the y axis flips at the screen's height.
  const auto p = input->pointer_location();
  ASSERT_TRUE(p.ok());
  EXPECT_DOUBLE_EQ(p->x, 200);
  EXPECT_DOUBLE_EQ(p->y, 500);
  XTestFakeButtonEvent(d, 1, True, 0);
  XSync(d, False);
  EXPECT_EQ(input->pressed_buttons().value_or(0), 1u);
  XTestFakeButtonEvent(d, 1, False, 0);
  XCloseDisplay(d);
}

// At GDK_SCALE=2 the screens and the windows are in points, half the
// pixels: a pointer in pixels put a click on the bar outside it, and the bar
// hid.
TEST(X11Input, APointerOnAScaledDesktopIsInPoints) {
  testing::Xvfb server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  auto input = make_x11_input(server.display(), 2);
  ASSERT_NE(input, nullptr);
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  XTestFakeMotionEvent(d, 0, 200, 100, 0);
  XSync(d, False);
  const auto p = input->pointer_location();
  ASSERT_TRUE(p.ok());
  EXPECT_DOUBLE_EQ(p->x, 100);
  EXPECT_DOUBLE_EQ(p->y, 250);
  XCloseDisplay(d);
}

TEST(X11Input, AWaitWithoutEndEndsWhenWoken) {
  testing::Xvfb server("800x600x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  auto input = make_x11_input(server.display());
  ASSERT_NE(input, nullptr);
  const Input::Post post = [](std::function<void()> work) { work(); };
  // A wake that comes before the wait is not lost.
  input->wake();
  EXPECT_TRUE(input->pump(Input::kPumpForever, post));

  auto waiting = std::async(std::launch::async, [&] { return input->pump(Input::kPumpForever, post); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  input->wake();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST(X11Input, NoDisplayNoInput) { EXPECT_EQ(make_x11_input(":2999"), nullptr); }

}  // namespace
}  // namespace talvex::platform
