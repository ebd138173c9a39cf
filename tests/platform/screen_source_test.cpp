#include "platform/screen_source.h"

#include <gtest/gtest.h>

#include "support/xvfb.h"

// After the test framework: Xlib's macros clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvex::platform {
namespace {

TEST(X11ScreenSource, ListsAndCapturesMonitorsAndWindows) {
  testing::Xvfb server("320x200x24");
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  // A red window of class "ReportApp" at (20, 30); no window manager runs.
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 30, 40, 25, 0, 0, 0xFF0000);
  XStoreName(d, w, "Quarterly report");
  XClassHint hint{const_cast<char*>("report"), const_cast<char*>("ReportApp")};
  XSetClassHint(d, w, &hint);
  XMapWindow(d, w);
  XSync(d, False);

  auto source = make_x11_screen_source(server.display());
  auto monitors = source->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0].width, 320u);
  EXPECT_EQ((*monitors)[0].height, 200u);
  // Xvfb flags no RandR primary: the first monitor stands in, named by its atom.
  EXPECT_TRUE((*monitors)[0].is_primary);
  EXPECT_NE((*monitors)[0].id, 0u);

  // The window shows on the screen's pixels once drawn.
  RgbaImage screen;
  for (int attempt = 0; attempt < 50; ++attempt) {
    XClearWindow(d, w);
    XSync(d, False);
    auto shot = source->capture_monitor((*monitors)[0].id);
    ASSERT_TRUE(shot.ok()) << shot.error();
    screen = std::move(*shot);
    const std::size_t at = (static_cast<std::size_t>(35) * screen.width + 30) * 4;
    if (screen.pixels[at] == 255 && screen.pixels[at + 1] == 0) break;
  }
  ASSERT_EQ(screen.width, 320u);
  const std::size_t inside = (static_cast<std::size_t>(35) * screen.width + 30) * 4;
  EXPECT_EQ(screen.pixels[inside], 255);
  EXPECT_EQ(screen.pixels[inside + 1], 0);
  EXPECT_EQ(screen.pixels[inside + 2], 0);
  const std::size_t outside = (static_cast<std::size_t>(100) * screen.width + 200) * 4;
  EXPECT_EQ(screen.pixels[outside], 0);

  auto windows = source->windows();
  ASSERT_TRUE(windows.ok()) << windows.error();
  const auto it = std::find_if(windows->begin(), windows->end(), [](const WindowDesc& x) { return x.app_name == "ReportApp"; });
  ASSERT_NE(it, windows->end());
  EXPECT_EQ(it->title, "Quarterly report");
  EXPECT_EQ(it->width, 40u);
  EXPECT_FALSE(it->is_minimized);
  auto pixels = source->capture_window(it->id);
  ASSERT_TRUE(pixels.ok()) << pixels.error();
  EXPECT_EQ(pixels->width, 40u);
  EXPECT_EQ(pixels->height, 25u);
  EXPECT_EQ(pixels->pixels[0], 255);

  // A window that went away fails cleanly.
  XDestroyWindow(d, w);
  XSync(d, False);
  auto gone = source->capture_window(it->id);
  EXPECT_FALSE(gone.ok());
  XCloseDisplay(d);
}

TEST(X11ScreenSource, NoDisplay) {
  auto source = make_x11_screen_source(":987654");
  EXPECT_EQ(source->monitors().error(), "no X display");
  EXPECT_EQ(source->windows().error(), "no X display");
}

}  // namespace
}  // namespace talvex::platform
