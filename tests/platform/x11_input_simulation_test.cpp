// XTest input, the X11 pointer and the session counters on a private Xvfb
// with two monitors, the primary on the right.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/input_simulation.h"
#include "platform/pointer_state.h"
#include "platform/window_list.h"
#include "platform/x11_connection.h"
#include "support/xvfb.h"

// After the test framework: Xlib's macros clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace talvex::platform {
namespace {

class X11Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    add_monitor("LEFT", 0, false);
    add_monitor("RIGHT", 640, true);
    XSync(d, False);
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
  }
  void add_monitor(const char* name, int x, bool primary) {
    XRRMonitorInfo m{};
    m.name = XInternAtom(d, name, False);
    m.primary = primary;
    m.automatic = False;
    m.x = x;
    m.y = 0;
    m.width = 640;
    m.height = 480;
    m.mwidth = 160;
    m.mheight = 120;
    m.noutput = 0;
    XRRSetMonitor(d, DefaultRootWindow(d), &m);
  }
  // Whether the server's keyboard map holds `sym` now (Xlib's own copy may lag).
  bool mapped(KeySym sym) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
    const bool found = map && std::find(map, map + (high - low + 1) * per, sym) != map + (high - low + 1) * per;
    if (map) XFree(map);
    return found;
  }
  std::unique_ptr<InputSimulator> instance() {
    auto created = make_xtest_factory(server.display())->create();
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error());
    return created.ok() ? std::move(*created) : nullptr;
  }

  testing::Xvfb server{"1280x480x24"};
  Display* d = nullptr;
};

TEST_F(X11Desk, MovesAreGlobalPointsFromThePrimaryMonitorsCorner) {
  auto input = instance();
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->move_to(10, 20).ok());
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  ASSERT_TRUE(XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask));
  EXPECT_EQ(rx, 650);
  EXPECT_EQ(ry, 20);

  auto pointer = make_x11_pointer_state(server.display());
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->event_location(), (GlobalPoint{10, 20}));
  EXPECT_EQ(pointer->location(), (GlobalPoint{10, 460})) << "bottom-left against the primary's height";
  ASSERT_TRUE(input->move_relative(-30, 5).ok());
  EXPECT_EQ(pointer->event_location(), (GlobalPoint{-20, 25})) << "onto the left monitor";

  ASSERT_TRUE(input->key(SimKey::Control, SimButtonAction::Press).ok());
  ASSERT_TRUE(input->key(SimKey::Option, SimButtonAction::Press).ok());
  EXPECT_EQ(pointer->modifier_flags(), modifier_flag::kControl | modifier_flag::kOption);
  ASSERT_TRUE(input->key(SimKey::Control, SimButtonAction::Release).ok());
  ASSERT_TRUE(input->key(SimKey::Option, SimButtonAction::Release).ok());
  EXPECT_EQ(pointer->modifier_flags(), 0u);
}

TEST_F(X11Desk, TextReachesTheFocusedWindowAsItsKeysyms) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 700, 10, 100, 100, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | ExposureMask);
  XMapWindow(d, w);
  XSync(d, False);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);

  auto input = instance();
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->text("a\xC3\x84\xE2\x82\xAC").ok());  // "aÄ€"

  std::vector<KeySym> seen;
  while (seen.size() < 3) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    if (e.type != KeyPress) continue;
    // The shifted level when Shift was held, as a client reads it.
    seen.push_back(XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0));
  }
  EXPECT_EQ(seen, (std::vector<KeySym>{XK_a, XK_Adiaeresis, 0x10020ac}));

  input.reset();
  XSync(d, False);
  EXPECT_FALSE(mapped(XK_Adiaeresis)) << "the spare keys are cleared when the instance goes";
  EXPECT_FALSE(mapped(0x10020ac));
  EXPECT_TRUE(mapped(XK_a));
}

TEST_F(X11Desk, ClicksKeysAndWheelsRaiseTheSessionCounters) {
  auto counters = make_x11_window_server(server.display());
  ASSERT_NE(counters, nullptr);
  auto input = instance();
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(input->button(SimButton::Left, SimButtonAction::Click).ok());
  ASSERT_TRUE(input->button(SimButton::Right, SimButtonAction::Click).ok());
  ASSERT_TRUE(input->button(SimButton::Middle, SimButtonAction::Click).ok());
  ASSERT_TRUE(input->key(SimKey::Tab, SimButtonAction::Click).ok());
  ASSERT_TRUE(input->scroll(2, SimAxis::Vertical).ok());
  ASSERT_TRUE(input->scroll(-1, SimAxis::Horizontal).ok());
  counters->drain();
  EXPECT_EQ(counters->input_event_count(InputEventType::LeftMouseDown), 1u);
  EXPECT_EQ(counters->input_event_count(InputEventType::RightMouseDown), 1u);
  EXPECT_EQ(counters->input_event_count(InputEventType::OtherMouseDown), 1u);
  EXPECT_EQ(counters->input_event_count(InputEventType::KeyDown), 1u);
  EXPECT_EQ(counters->input_event_count(InputEventType::ScrollWheel), 3u);
}

TEST_F(X11Desk, AnErrorStaysWithTheConnectionItCameOn) {
  const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, gone);
  XSync(d, False);
  auto other = x11::Connection::open(server.display());
  ASSERT_TRUE(other.ok());
  XWindowAttributes attributes{};
  EXPECT_FALSE(XGetWindowAttributes((*other)->display(), gone, &attributes));

  // On the same thread, the input's next call does not take it as its own.
  auto input = instance();
  ASSERT_NE(input, nullptr);
  const auto clicked = input->button(SimButton::Left, SimButtonAction::Click);
  EXPECT_TRUE(clicked.ok()) << clicked.error();
  EXPECT_EQ((*other)->take_error_text(), "BadWindow (invalid Window parameter)");
  EXPECT_FALSE((*other)->take_error());
}

TEST(X11Absent, NoDisplayMeansNothingToDrive) {
  EXPECT_EQ(make_x11_pointer_state(":999"), nullptr);
  EXPECT_EQ(make_x11_window_server(":999"), nullptr);
  auto created = make_xtest_factory(":999")->create();
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "no X display");
}

}  // namespace
}  // namespace talvex::platform
