#include "platform/desktop_windows.h"

#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait_until.h"
#include "support/xvfb.h"

// After the test framework: Xlib's macros (None, Bool, ...) clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talvex::platform {
namespace {

// Sets a property of 32-bit items.
void set_longs(Display* d, Window w, const char* name, Atom type, std::vector<unsigned long> values) {
  XChangeProperty(d, w, XInternAtom(d, name, False), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

Window named_window(Display* d, const std::string& title, const char* instance, const char* klass,
                    std::optional<unsigned long> pid) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XClassHint hint{const_cast<char*>(instance), const_cast<char*>(klass)};
  XSetClassHint(d, w, &hint);
  if (pid) set_longs(d, w, "_NET_WM_PID", XA_CARDINAL, {*pid});
  XMapWindow(d, w);
  return w;
}

TEST(X11DesktopWindows, ReadsActiveWindowAndClientList) {
  testing::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window report = named_window(d, "Quarterly report.pdf — Viewer", "viewer", "ReportApp", 1234);
  const Window notes = named_window(d, "Groceries", "notes", "Notes", std::nullopt);
  const Window unnamed = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  set_longs(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW, {report, notes, unnamed});
  set_longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, {report});
  XSync(d, False);

  auto source = make_x11_desktop_windows(server.display());
  EXPECT_EQ(source->frontmost(), "ReportApp|||1234|||Quarterly report.pdf — Viewer");
  EXPECT_EQ(source->visible_windows(), "ReportApp|||Quarterly report.pdf — Viewer, Notes|||Groceries");

  // A window without a pid, and an active window that no longer exists.
  set_longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, {notes});
  XSync(d, False);
  EXPECT_EQ(source->frontmost(), "Notes||||||Groceries");
  XDestroyWindow(d, notes);
  XSync(d, False);
  EXPECT_EQ(source->frontmost(), std::nullopt);
  XCloseDisplay(d);
}

// The source hears of a change from the server after the change is made, so
// its answer is looked at until it is the one expected (or the limit passes).
bool answers(DesktopWindows& source, const std::optional<FrontmostApplication>& expected) {
  return testing::wait_until([&] { return source.frontmost_application() == expected; }, std::chrono::seconds(5));
}

void set_application_id(Display* d, Window w, const std::string& id) {
  XChangeProperty(d, w, XInternAtom(d, "_GTK_APPLICATION_ID", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()));
}

TEST(X11DesktopWindows, FrontmostApplication) {
  testing::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window gtk = named_window(d, "Inbox", "mail", "Mail", 4321);
  set_application_id(d, gtk, "org.example.Mail");
  const Window plain = named_window(d, "~", "xterm", "XTerm", std::nullopt);
  const Window ours = named_window(d, "Bar", "talvex", "Talvex", static_cast<unsigned long>(::getpid()));
  const Window untitled = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XSync(d, False);

  auto source = make_x11_desktop_windows(server.display(), "com.example.own");
  struct Case {
    const char* what;
    Window active;
    std::optional<FrontmostApplication> expected;
  };
  for (const auto& c : std::vector<Case>{
           {"application id", gtk, FrontmostApplication{4321, "Mail", "org.example.Mail"}},
           {"instance as id, no pid", plain, FrontmostApplication{std::nullopt, "XTerm", "xterm"}},
           {"our own window", ours, FrontmostApplication{::getpid(), "Talvex", "com.example.own"}},
           {"nothing to tell", untitled, std::nullopt},
           {"none active", 0, std::nullopt},
       }) {
    set_longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, {c.active});
    XSync(d, False);
    EXPECT_TRUE(answers(*source, c.expected)) << c.what;
  }
  // The window in front changing what it tells is seen too.
  set_longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, {plain});
  XSync(d, False);
  EXPECT_TRUE(answers(*source, FrontmostApplication{std::nullopt, "XTerm", "xterm"}));
  set_application_id(d, plain, "org.example.Terminal");
  XSync(d, False);
  EXPECT_TRUE(answers(*source, FrontmostApplication{std::nullopt, "XTerm", "org.example.Terminal"}));
  // And a window that was in front before no longer counts once another is.
  set_longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, {gtk});
  XSync(d, False);
  EXPECT_TRUE(answers(*source, FrontmostApplication{4321, "Mail", "org.example.Mail"}));
  // Without an own identifier our window is like any other.
  set_longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, {ours});
  XSync(d, False);
  EXPECT_EQ(make_x11_desktop_windows(server.display())->frontmost_application(),
            (FrontmostApplication{::getpid(), "Talvex", "talvex"}));
  XCloseDisplay(d);
}

// A wait ends when another client makes a window active, and once waits
// are interrupted, every wait ends at once.
TEST(X11DesktopWindows, WaitsForAChangeOfTheApplicationInFront) {
  testing::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window mail = named_window(d, "Inbox", "mail", "Mail", 4321);
  XSync(d, False);
  auto source = make_x11_desktop_windows(server.display());
  ASSERT_TRUE(source->tells_of_changes());
  EXPECT_EQ(source->frontmost_application(), std::nullopt);
  // Nothing has changed yet: a wait of no time ends without a word.
  source->wait_for_change(std::chrono::milliseconds(0));
  std::thread waiter([&] { source->wait_for_change(std::chrono::minutes(10)); });
  set_longs(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, {mail});
  XSync(d, False);
  waiter.join();
  EXPECT_EQ(source->frontmost_application(), (FrontmostApplication{4321, "Mail", "mail"}));

  std::thread interrupted([&] { source->wait_for_change(std::chrono::minutes(10)); });
  source->interrupt_waits();
  interrupted.join();
  source->wait_for_change(std::chrono::minutes(10));
  XCloseDisplay(d);
}

TEST(X11DesktopWindows, NoDisplayGivesNothing) {
  auto source = make_x11_desktop_windows(":987654");
  EXPECT_EQ(source->frontmost(), std::nullopt);
  EXPECT_EQ(source->visible_windows(), std::nullopt);
  EXPECT_EQ(source->frontmost_application(), std::nullopt);
  EXPECT_FALSE(source->tells_of_changes());
}

}  // namespace
}  // namespace talvex::platform
