// Losing the focus on X11: a GTK window of ours and a window of another X
// client on a private Xvfb, the test playing the window manager that keeps
// the root's _NET_ACTIVE_WINDOW.

#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/notifications.h"
#include "support/gtk_desktop.h"

// After the test framework: Xlib's macros (None, Bool, ...) clash with it.
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talvex::platform {
namespace {

class X11FocusLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& desktop = testing::gtk_desktop();
    if (!desktop.skip.empty()) GTEST_SKIP() << desktop.skip;
    other = XOpenDisplay(desktop.x->display().c_str());
    ASSERT_NE(other, nullptr);
  }
  void TearDown() override {
    if (other) XCloseDisplay(other);
  }

  Window our_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    return GDK_WINDOW_XID(gtk_widget_get_window(window));
  }
  Window their_window(std::optional<unsigned long> pid = std::nullopt) {
    const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 50, 50, 0, 0, 0);
    if (pid) {
      XChangeProperty(other, w, XInternAtom(other, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&*pid), 1);
    }
    XMapWindow(other, w);
    XSync(other, False);
    return w;
  }
  // The window manager's move of the focus, seen through by our side.
  void activate(Window w) {
    XChangeProperty(other, DefaultRootWindow(other), XInternAtom(other, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
    XSync(other, False);
    settle();
  }
  void remove_active() {
    XDeleteProperty(other, DefaultRootWindow(other), XInternAtom(other, "_NET_ACTIVE_WINDOW", False));
    XSync(other, False);
    settle();
  }
  // After the other client's sync the change is queued for us; our own
  // round trip reads it in, and the loop hands it out.
  static void settle() {
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  Display* other = nullptr;
};

TEST_F(X11FocusLoss, PostsWhenTheActiveWindowLeavesOursOnly) {
  const Window ours = our_window();
  const Window ours_too = our_window();
  const Window theirs = their_window();
  const Window theirs_too = their_window(static_cast<unsigned long>(::getpid()) + 1);
  // Made by another client but saying our pid: a window of ours without GDK.
  const Window ours_by_pid = their_window(static_cast<unsigned long>(::getpid()));
  const Window gone = their_window();
  XDestroyWindow(other, gone);
  activate(theirs);
  // Watches stay for the program's life, so the count outlives the test.
  auto resigned = std::make_shared<int>(0);
  ASSERT_TRUE(watch_x11_focus_loss([resigned] { ++*resigned; }));

  const struct {
    const char* what;
    Window to;  // 0: the property removed
    int resigned;
  } steps[] = {
      {"theirs to theirs", theirs_too, 0},
      {"theirs to ours", ours, 0},
      {"ours to ours", ours_too, 0},
      {"ours to theirs", theirs, 1},
      {"theirs to ours again", ours, 1},
      {"ours to none", 0, 2},
      {"none to ours by pid", ours_by_pid, 2},
      {"ours by pid to a window that is gone", gone, 3},
      {"gone to ours", ours, 3},
      {"ours to no property", 0, 4},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    if (i + 1 == std::size(steps)) {
      remove_active();
    } else {
      activate(step.to);
    }
    EXPECT_EQ(*resigned, step.resigned) << step.what;
  }
}

TEST_F(X11FocusLoss, StartsFromTheWindowActiveAtInstall) {
  const Window ours = our_window();
  const Window theirs = their_window();
  activate(ours);
  auto resigned = std::make_shared<int>(0);
  ASSERT_TRUE(watch_x11_focus_loss([resigned] { ++*resigned; }));
  activate(theirs);
  EXPECT_EQ(*resigned, 1);
}

}  // namespace
}  // namespace talvex::platform
