// The X11 window server's window list on a private Xvfb: windows of our own
// with their properties set, once as the server stacks them without a
// window manager and once framed as a reparenting one would.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/window_list.h"
#include "support/xvfb.h"

// After the test framework: Xlib's macros (None, Bool, ...) clash with it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace talvex::platform {
namespace {

namespace keys = window_keys;

void set_longs(Display* d, Window w, const char* name, Atom type, std::vector<unsigned long> values) {
  XChangeProperty(d, w, XInternAtom(d, name, False), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void set_atoms(Display* d, Window w, const char* name, std::vector<const char*> atoms) {
  std::vector<unsigned long> values;
  for (const char* a : atoms) values.push_back(XInternAtom(d, a, False));
  set_longs(d, w, name, XA_ATOM, values);
}

struct Spec {
  const char* klass;
  int x, y, width, height;
  std::optional<unsigned long> pid;
  std::optional<unsigned long> opacity;
};

Window make_window(Display* d, Window parent, const Spec& s, bool override_redirect = false) {
  XSetWindowAttributes a{};
  a.override_redirect = override_redirect ? True : False;
  const Window w = XCreateWindow(d, parent, s.x, s.y, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                                 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &a);
  const std::string title = std::string(s.klass) + " window";
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(s.klass)};
  XSetClassHint(d, w, &hint);
  if (s.pid) set_longs(d, w, "_NET_WM_PID", XA_CARDINAL, {*s.pid});
  if (s.opacity) set_longs(d, w, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL, {*s.opacity});
  return w;
}

// "owner pid layer alpha x y w h title" of every listed window, front first.
std::vector<std::string> listing(WindowServer& server) {
  std::vector<std::string> out;
  const auto windows = server.on_screen_windows();
  if (!windows) return out;
  for (const auto& w : *windows) {
    const auto& b = w.at(std::string(keys::bounds));
    char alpha[16];
    std::snprintf(alpha, sizeof alpha, "%.2f", w.at(std::string(keys::alpha)).get<double>());
    out.push_back(w.at(std::string(keys::owner_name)).get<std::string>() + " " +
                  std::to_string(w.at(std::string(keys::owner_pid)).get<int>()) + " " +
                  std::to_string(w.at(std::string(keys::layer)).get<int>()) + " " + alpha + " " +
                  std::to_string(b.at("X").get<int>()) + " " + std::to_string(b.at("Y").get<int>()) + " " +
                  std::to_string(b.at("Width").get<int>()) + " " + std::to_string(b.at("Height").get<int>()) + " " +
                  w.at(std::string(keys::name)).get<std::string>());
  }
  return out;
}

std::uint32_t number_of(WindowServer& server, std::size_t index) {
  return server.on_screen_windows().value().at(index).at(std::string(keys::number)).get<std::uint32_t>();
}

class X11WindowList : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server_.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    d_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(d_, nullptr);
    list_ = make_x11_window_server(server_.display());
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }
  Window root() const { return DefaultRootWindow(d_); }

  testing::Xvfb server_{"640x480x24"};
  Display* d_ = nullptr;
  std::shared_ptr<WindowServer> list_;
};

TEST_F(X11WindowList, StackedFrontToBackWithTheirProperties) {
  const Window alpha = make_window(d_, root(), {"Alpha", 10, 20, 100, 50, 111, 0x7fffffff});
  const Window beta = make_window(d_, root(), {"Beta", 30, 40, 60, 60, std::nullopt, std::nullopt});
  const Window dock = make_window(d_, root(), {"Dock", 0, 440, 640, 40, 333, std::nullopt});
  set_atoms(d_, dock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
  const Window above = make_window(d_, root(), {"Above", 200, 10, 50, 50, 444, std::nullopt});
  set_atoms(d_, above, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
  const Window menu = make_window(d_, root(), {"Menu", 5, 5, 20, 30, 555, std::nullopt}, true);
  // Left out: the desktop, a minimised window, one never mapped.
  const Window desktop = make_window(d_, root(), {"Desktop", 0, 0, 640, 480, 666, std::nullopt});
  set_atoms(d_, desktop, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
  const Window hidden = make_window(d_, root(), {"Hidden", 0, 0, 10, 10, 777, std::nullopt});
  set_atoms(d_, hidden, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
  make_window(d_, root(), {"Unmapped", 0, 0, 10, 10, 888, std::nullopt});
  for (Window w : {desktop, alpha, beta, dock, above, hidden, menu}) XMapWindow(d_, w);
  XLowerWindow(d_, desktop);
  XRaiseWindow(d_, alpha);  // over beta now
  XRaiseWindow(d_, menu);
  XSync(d_, False);

  EXPECT_EQ(listing(*list_), (std::vector<std::string>{
                                 "Menu 555 1000 1.00 5 5 20 30 Menu window",
                                 "Alpha 111 0 0.50 10 20 100 50 Alpha window",
                                 "Above 444 3 1.00 200 10 50 50 Above window",
                                 "Dock 333 20 1.00 0 440 640 40 Dock window",
                                 "Beta 0 0 1.00 30 40 60 60 Beta window",
                             }));
  EXPECT_EQ(number_of(*list_, 1), alpha);

  // Unmapping and closing take windows off the list.
  XUnmapWindow(d_, alpha);
  XDestroyWindow(d_, menu);
  XSync(d_, False);
  const auto after = listing(*list_);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].substr(0, 5), "Above");
}

TEST_F(X11WindowList, WindowManagerClientsAreNamedByClientAndPlacedByFrame) {
  // A frame as a reparenting window manager makes it, with its client inside.
  const Window frame = XCreateSimpleWindow(d_, root(), 200, 100, 120, 90, 0, 0, 0);
  const Window client = make_window(d_, frame, {"Framed", 5, 20, 110, 65, 222, std::nullopt});
  const Window plain = make_window(d_, root(), {"Unframed", 300, 300, 40, 40, 999, std::nullopt});
  const Window stray = make_window(d_, root(), {"Stray", 0, 0, 30, 30, 123, std::nullopt});
  const Window popup = make_window(d_, root(), {"Popup", 400, 0, 10, 10, 321, std::nullopt}, true);
  set_longs(d_, plain, "_NET_FRAME_EXTENTS", XA_CARDINAL, {2, 3, 20, 4});
  set_longs(d_, root(), "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {plain, client});
  for (Window w : {client, frame, plain, stray, popup}) XMapWindow(d_, w);
  XRaiseWindow(d_, frame);
  XRaiseWindow(d_, popup);
  XSync(d_, False);

  EXPECT_EQ(listing(*list_), (std::vector<std::string>{
                                 "Popup 321 1000 1.00 400 0 10 10 Popup window",
                                 "Framed 222 0 1.00 200 100 120 90 Framed window",
                                 "Unframed 999 0 1.00 298 280 45 64 Unframed window",
                             }))
      << "windows the manager does not list are not its clients";
  EXPECT_EQ(number_of(*list_, 1), client);
}

TEST_F(X11WindowList, BoundsAreInPointsFromThePrimaryMonitor) {
  // Two monitors side by side, the primary on the right.
  for (const auto& [name, x, primary] : {std::tuple{"LEFT", 0, false}, std::tuple{"RIGHT", 320, true}}) {
    XRRMonitorInfo m{};
    m.name = XInternAtom(d_, name, False);
    m.primary = primary;
    m.x = x;
    m.width = 320;
    m.height = 480;
    m.mwidth = 80;
    m.mheight = 120;
    XRRSetMonitor(d_, root(), &m);
  }
  const Window left = make_window(d_, root(), {"Left", 10, 20, 50, 50, 1, std::nullopt});
  const Window right = make_window(d_, root(), {"Right", 400, 60, 50, 50, 2, std::nullopt});
  XMapWindow(d_, left);
  XMapWindow(d_, right);
  XSync(d_, False);
  EXPECT_EQ(listing(*list_), (std::vector<std::string>{"Right 2 0 1.00 80 60 50 50 Right window",
                                                       "Left 1 0 1.00 -310 20 50 50 Left window"}));
}

}  // namespace
}  // namespace talvex::platform
