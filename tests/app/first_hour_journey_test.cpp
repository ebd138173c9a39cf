// A new person's first hour with the real program on an X display: the
// dashboard's settings scroll by the wheel and by the keys; what the agent
// draws on the screen leaves the rest of the desktop as it was, with or
// without a compositor; a switch turned on in Settings is still on after a
// restart. Only what a person has is used: the pointer, the keys and what
// the screen shows. Skips without a display (.ci/run gives it a virtual one).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "support/fake_agent_tool.h"
#include "support/files.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

// Last: Xlib's macros would rename names above.
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/compositor.h"
#include "support/x11_input.h"
#include "support/x11_test_display.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using talvex::testing::eventually;

// The screen's pixels inside a rectangle, 0xRRGGBB each.
struct Picture {
  XRectangle at{};
  std::vector<std::uint32_t> pixels;
  bool operator==(const Picture& other) const { return pixels == other.pixels; }
  std::uint32_t pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y - at.y) * at.width + (x - at.x)]; }
};

// Whether two pixels differ by more than the shading of an edge drawn again
// (the same rounded border can come back a level lighter or darker).
bool unlike(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int x = static_cast<int>((a >> shift) & 0xff), y = static_cast<int>((b >> shift) & 0xff);
    if (std::abs(x - y) > 8) return true;
  }
  return false;
}

// The share of pixels that differ between two pictures of one place.
double changed(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) n += unlike(a.pixels[i], b.pixels[i]);
  return static_cast<double>(n) / static_cast<double>(a.pixels.size());
}

Picture picture(Display* x, XRectangle at) {
  Picture out{at, {}};
  XImage* image = XGetImage(x, DefaultRootWindow(x), at.x, at.y, at.width, at.height, AllPlanes, ZPixmap);
  if (!image) return out;
  out.pixels.reserve(static_cast<std::size_t>(at.width) * at.height);
  for (int row = 0; row < at.height; ++row) {
    for (int col = 0; col < at.width; ++col) out.pixels.push_back(XGetPixel(image, col, row) & 0xffffff);
  }
  XDestroyImage(image);
  return out;
}

// A line to the program's overlay socket, as the agent sends one; its reply.
std::optional<std::string> overlay_request(const fs::path& socket_path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof(address.sun_path)) {
    ::close(fd);
    return std::nullopt;
  }
  path.copy(address.sun_path, path.size());
  std::optional<std::string> reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    const std::string out = line + "\n";
    if (::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      std::string in;
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') in += c;
      reply = in;
    }
  }
  ::close(fd);
  return reply;
}

class FirstHour : public ::testing::Test {
 protected:
  void SetUp() override {
    auto display = talvex::testing::open_test_display();
    if (!display.x) GTEST_SKIP() << display.skip;
    x_ = display.x;
    if (auto failed = compositor_.start(x_)) FAIL() << *failed;
  }

  void TearDown() override {
    program_.stop();
    compositor_.stop();
    if (x_) XCloseDisplay(x_);
  }

  // The program on the bar (or with its island), with the dashboard open at
  // `route` when one is given.
  void start(const std::string& route = {}, bool island = false) {
    auto command = talvex::testing::program_command(root_.path());
    command.set_env("TALVEX_WEB_CONSOLE", "1").set_env("TALVEX_ISLAND", island ? "1" : "0");
    command.set_env("TALVEX_LOG", "info,talvex_lib::stealth_mode=debug");
    if (!route.empty()) command.set_env("TALVEX_OPEN_DASHBOARD", route);
    const auto failed = program_.start(std::move(command));
    ASSERT_FALSE(failed) << *failed;
  }

  // The bar's first run folded away, as a person does on a first start.
  void fold_first_run() {
    std::optional<Window> b;
    ASSERT_TRUE(eventually([&] { return (b = bar()).has_value(); })) << "the bar never showed\n" << log();
    ASSERT_TRUE(eventually([&] { return frame(*b).height > 200; }, 30s)) << "no first run\n" << log();
    // The first run fits the screen, whatever its scale.
    const int screen_w = DisplayWidth(x_, DefaultScreen(x_)), screen_h = DisplayHeight(x_, DefaultScreen(x_));
    XRectangle shown{};
    EXPECT_TRUE(eventually([&] {
      shown = frame(*b);
      return shown.x >= 0 && shown.y >= 0 && shown.x + shown.width <= screen_w && shown.y + shown.height <= screen_h;
    })) << "the first run is " << shown.width << "x" << shown.height << " at " << shown.x << "," << shown.y << " on a "
        << screen_w << "x" << screen_h << " screen";
    ASSERT_NO_FATAL_FAILURE(click_to_focus(*b, frame(*b).x + frame(*b).width / 2, frame(*b).y + 60));
    talvex::testing::press_key(x_, XK_Escape);
    // Folded to the strip, or gone where the island stands for it.
    ASSERT_TRUE(eventually([&] { return !bar() || frame(*b).height < 200; })) << "the first run stayed\n" << log();
  }

  Window wait_for_dashboard(const std::string& section) {
    std::optional<Window> d;
    EXPECT_TRUE(eventually([&] { return (d = dashboard()).has_value(); })) << "no dashboard\n" << log();
    EXPECT_TRUE(eventually([&] { return logged("page: " + section + " shown"); })) << log();
    return d.value_or(0);
  }

  // Waits until the picture of `at` holds still for a few looks in a row
  // (the page has painted), and answers it.
  Picture settled(XRectangle at) {
    Picture last = picture(x_, at);
    int same = 0;
    EXPECT_TRUE(eventually([&] {
      Picture now = picture(x_, at);
      same = now == last ? same + 1 : 0;
      last = std::move(now);
      return same >= 4;
    })) << "the screen never held still";
    return last;
  }

  // A click into the window, which takes the keys as a window manager's
  // click-to-focus gives them (none runs on the test's display).
  void click_to_focus(Window w, int px, int py) {
    talvex::testing::click_at(x_, px, py);
    XSetInputFocus(x_, w, RevertToParent, CurrentTime);
    XFlush(x_);
    ASSERT_TRUE(eventually([&] { return talvex::testing::has_focus(x_, w); })) << "the window never had the keys";
  }

  void wheel(int button, int times) {
    for (int i = 0; i < times; ++i) {
      XTestFakeButtonEvent(x_, button, True, CurrentTime);
      XTestFakeButtonEvent(x_, button, False, CurrentTime);
    }
    XFlush(x_);
  }

  std::string log() { return program_.log(); }
  bool logged(const std::string& text) { return program_.logged(text); }
  std::optional<Window> bar() { return talvex::testing::top_level_named(x_, "Talvex - AI Assistant", true); }
  std::optional<Window> dashboard() { return talvex::testing::top_level_named(x_, "Talvex", true); }
  XRectangle frame(Window w) { return talvex::testing::frame_on_screen(x_, w); }

  Display* x_ = nullptr;
  talvex::testing::TestCompositor compositor_;
  talvex::testing::TempDir root_{"talvex-first-hour"};
  talvex::testing::ProgramRun program_;
};

TEST_F(FirstHour, TheSettingsScrollByTheWheelAndTheKeys) {
  start("/settings?group=voice");
  ASSERT_NO_FATAL_FAILURE(fold_first_run());
  const Window d = wait_for_dashboard("settings/voice");
  ASSERT_NE(d, 0u);
  const XRectangle window = frame(d);
  // A click beside the page's heading gives the window the keys; then the
  // pointer rests over the section's cards, away from any control. The
  // pictures leave out the scroll bar, which shows while it moves.
  ASSERT_NO_FATAL_FAILURE(click_to_focus(d, window.x + window.width - 60, window.y + 24));
  XTestFakeMotionEvent(x_, DefaultScreen(x_), window.x + window.width - 60, window.y + window.height / 2, CurrentTime);
  XFlush(x_);
  // Nor the folded bar, whose eyes blink, where it hangs over the window.
  const XRectangle strip = frame(bar().value_or(0));
  const int below = std::max<int>(window.y, strip.y + strip.height);
  const XRectangle at{window.x, static_cast<short>(below), static_cast<unsigned short>(window.width - 40),
                      static_cast<unsigned short>(window.y + window.height - below)};
  (void)settled(at);
  // The page's heading and its group tabs, which only move with a scroll
  // (the sections below them fill in as their facts come).
  const XRectangle head{at.x, at.y, at.width, static_cast<unsigned short>(std::min<int>(at.height, 120))};
  const Picture top = settled(head);
  // Scrolled: the heading moved. Back at the top: it shows as it did.
  const auto moved = [&] { return changed(picture(x_, head), top) > 0.02; };
  const auto at_top = [&] { return changed(picture(x_, head), top) < 0.001; };
  // Each step waits for the last to come to rest: a scroll runs on for a
  // moment, and a key pressed meanwhile would race it.
  const auto step = [&](const std::function<void()>& act, const std::function<bool()>& shows, const char* what) {
    act();
    EXPECT_TRUE(eventually(shows, 10s)) << what << " (" << changed(picture(x_, head), top) << " of the heading differs)";
    (void)settled(at);
  };
  const auto key = [&](KeySym k) { return [this, k] { talvex::testing::press_key(x_, k); }; };
  step([&] { wheel(5, 5); }, moved, "the wheel scrolled nothing");
  step(key(XK_Home), at_top, "Home after the wheel did not go back to the top");
  step(key(XK_Next), moved, "Page Down scrolled nothing");
  step([&] { wheel(4, 40); }, at_top, "the wheel up did not go back");
  step(key(XK_End), moved, "End scrolled nothing");
  step(key(XK_Prior), moved, "Page Up from the end left the top out");
  step(key(XK_Home), at_top, "Home did not go back to the top");
}

TEST_F(FirstHour, WhatTheAgentDrawsLeavesTheRestOfTheDesktopAsItWas) {
  start();
  ASSERT_NO_FATAL_FAILURE(fold_first_run());
  const XRectangle screen{0, 0, static_cast<unsigned short>(DisplayWidth(x_, DefaultScreen(x_))),
                          static_cast<unsigned short>(DisplayHeight(x_, DefaultScreen(x_)))};
  // Below the bar: what a person sees of their desktop.
  const XRectangle desk{0, 200, screen.width, static_cast<unsigned short>(screen.height - 200)};
  const Picture before = settled(desk);
  fs::path socket;
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
      if (entry.path().filename() == "overlay.sock") socket = entry.path();
    }
    return !socket.empty();
  })) << "no overlay socket\n" << log();
  // A frame around a small area low on the screen.
  const int fx = 100, fy = screen.height - 160, fw = 120, fh = 60;
  const std::string draw = R"({"op":"draw","marks":[{"kind":"frame","rect":{"x":)" + std::to_string(fx) +
                           R"(,"y":)" + std::to_string(fy) + R"(,"width":)" + std::to_string(fw) +
                           R"(,"height":)" + std::to_string(fh) + "}}]}";
  const auto reply = overlay_request(socket, draw);
  ASSERT_TRUE(reply.has_value()) << log();
  std::optional<Window> drawings;
  ASSERT_TRUE(eventually([&] { return (drawings = talvex::testing::top_level_named(x_, "Talvex drawings", true)).has_value(); }))
      << "the drawing window never showed: " << *reply << "\n" << log();
  // Drawn: the frame's edge changed on the screen.
  const auto outside = [&](int px, int py) {
    return px < fx - 24 || px > fx + fw + 24 || py < fy - 24 || py > fy + fh + 24;
  };
  const auto changed_outside = [&](const Picture& now) {
    std::size_t n = 0;
    for (int py = desk.y; py < desk.y + desk.height; ++py) {
      for (int px = 0; px < desk.width; ++px) {
        if (outside(px, py) && now.pixel(px, py) != before.pixel(px, py)) ++n;
      }
    }
    return n;
  };
  Picture now;
  ASSERT_TRUE(eventually([&] {
    now = picture(x_, desk);
    bool edge = false;
    for (int px = fx; px < fx + fw && !edge; ++px) edge = now.pixel(px, fy) != before.pixel(px, fy);
    return edge;
  })) << "the frame was never drawn\n" << log();
  // Held still, the rest of the screen is the desktop it was.
  now = settled(desk);
  EXPECT_EQ(changed_outside(now), 0u) << "the drawing window hid the desktop";

  ASSERT_TRUE(overlay_request(socket, R"({"op":"clear"})").has_value());
  EXPECT_TRUE(eventually([&] { return !talvex::testing::top_level_named(x_, "Talvex drawings", true); }))
      << "the drawing window stayed after the clear";
  EXPECT_TRUE(settled(desk) == before) << "the desktop was not as before after the clear";
}

// The shell forgets stealth on exit; the page keeps the choice and the bar
// applies it again when the program starts.
TEST_F(FirstHour, StealthTurnedOnInSettingsIsOnAfterARestart) {
  const std::string applied = "stealth_mode: settings -> enabled=true";
  start("/settings?group=privacy");
  ASSERT_NO_FATAL_FAILURE(fold_first_run());
  const Window d = wait_for_dashboard("settings/privacy");
  ASSERT_NE(d, 0u);
  // The side bar's last item (Settings) takes the keys; from it Tab goes
  // through the six group tabs to privacy mode, then stealth.
  const XRectangle at = frame(d);
  ASSERT_NO_FATAL_FAILURE(click_to_focus(d, at.x + 80, at.y + at.height - 32));
  (void)settled(at);  // the route the click asked for has shown
  for (int i = 0; i < 8; ++i) talvex::testing::press_key(x_, XK_Tab);
  talvex::testing::press_key(x_, XK_space);
  ASSERT_TRUE(eventually([&] { return logged(applied); }, 20s)) << "stealth never turned on\n" << log();
  // The web engine writes the page's store on its own time: the program
  // ends once the store holds the choice (as text of two-byte characters).
  ASSERT_TRUE(eventually([&] { return talvex::testing::web_storage_holds(root_.path(), u"\"stealth\":true"); })) << "the choice was never stored";
  ASSERT_TRUE(program_.stop().has_value()) << log();

  // The log goes on across the runs: the second run says it once more.
  const std::size_t before = program_.count(applied);
  start();
  EXPECT_TRUE(eventually([&] { return program_.count(applied) > before; }, 30s))
      << "stealth was off after the restart\n" << log();
}

// The collapsed island's size in points; GDK_SCALE pixels each.
constexpr int kIslandWidth = 72, kIslandHeight = 24;

TEST_F(FirstHour, TheIslandSitsUnderTheTopEdgeAtItsScaleAndTheDashboardOpensBelowIt) {
  // The agent tool in place, so no note holds the island open.
  (void)talvex::testing::install_fake_agent(root_.path(), {{"stdio", {{"reply", nlohmann::json::array()}}}});
  start("/", true);
  ASSERT_NO_FATAL_FAILURE(fold_first_run());
  const char* scale_text = std::getenv("GDK_SCALE");
  const int scale = scale_text && std::atoi(scale_text) > 0 ? std::atoi(scale_text) : 1;
  const int screen_w = DisplayWidth(x_, DefaultScreen(x_)), screen_h = DisplayHeight(x_, DefaultScreen(x_));
  std::optional<Window> island;
  ASSERT_TRUE(eventually([&] { return (island = talvex::testing::top_level_named(x_, "Talvex island", true)).has_value(); }))
      << "the island never showed\n" << log();
  XRectangle at{};
  EXPECT_TRUE(eventually([&] {
    at = frame(*island);
    return at.y == 0 && at.width == kIslandWidth * scale && at.height == kIslandHeight * scale;
  })) << "the island is " << at.width << "x" << at.height << " at " << at.x << "," << at.y << ", scale " << scale;
  EXPECT_EQ(at.x + at.width / 2, screen_w / 2) << "the island is not centred under the top edge";
  const Window d = wait_for_dashboard("views/today");
  ASSERT_NE(d, 0u);
  const XRectangle window = frame(d);
  EXPECT_GE(window.y, at.y + at.height) << "the island covers the dashboard's top";
  EXPECT_GE(window.x, 0);
  EXPECT_LE(window.x + window.width, screen_w) << "the dashboard runs past the screen";
  EXPECT_LE(window.y + window.height, screen_h) << "the dashboard runs past the screen";
}

}  // namespace
}  // namespace talvex::app
