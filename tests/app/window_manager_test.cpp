// The real program under a window manager with a system tray (fluxbox,
// started on the test's display when no manager runs there): it starts,
// docks its icon in the tray, pops the menu from it, whose Dock item and
// Preferences reach Settings, and quits without a single GTK critical.
// Skips without a display or a window manager (scripts/test.sh
// gives it a virtual display). TALVEX_TEST_COMPOSITOR adds a
// compositing manager.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"

// Last: Xlib's macros would rename names above.
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "support/compositor.h"
#include "support/files.h"
#include "support/journey.h"
#include "support/x11_input.h"
#include "support/window_manager.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;

using talvex::testing::eventually;

// The lines that carry a GTK, GDK or GLib critical.
std::vector<std::string> criticals(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.find("-CRITICAL **") != std::string::npos) out.push_back(line);
  }
  return out;
}

class UnderAWindowManager : public talvex::testing::JourneyTest {
 protected:
  UnderAWindowManager() : JourneyTest("talvex-wm", std::chrono::seconds(60), /*need_xtest=*/false) {}

  void SetUp() override {
    JourneyTest::SetUp();
    if (IsSkipped()) return;
    if (!manager_running()) {
      // fluxbox with a tray of its own, and no wallpaper to set.
      const auto home = root_.path() / "home";
      std::filesystem::create_directories(home / ".fluxbox");
      std::ofstream(home / ".fluxbox" / "overlay") << "background: none\n";
      const auto rc = home / ".fluxbox" / "init";
      std::ofstream(rc) << "session.screen0.toolbar.visible: true\n"
                        << "session.screen0.toolbar.tools: systemtray\n"
                        << "session.styleOverlay: " << (home / ".fluxbox" / "overlay").string() << "\n";
      platform::Command wm("fluxbox", {"-rc", rc.string()});
      wm.set_env("HOME", home.string());
      wm.stdin_mode = wm.stdout_mode = wm.stderr_mode = platform::Stdio::Null;
      auto started = platform::ChildProcess::spawn(wm);
      if (!started.ok()) GTEST_SKIP() << "no window manager: " << started.error();
      wm_ = std::move(*started);
      if (!eventually([&] { return manager_running(); }, 20s)) GTEST_SKIP() << "the window manager did not come up";
    }
    // The fluxbox started here has a tray, so its tray must come; a manager
    // found running may have none.
    tray_ = eventually([&] { return tray_owner() != None; }, wm_ ? 30s : 10s);
    if (wm_) {
      ASSERT_TRUE(tray_) << "fluxbox's tray never came up";
    }
    if (auto failed = compositor_.start(x_)) FAIL() << *failed;

    auto command = talvex::testing::program_command(root_.path() / "data", talvex::testing::AgentDownload::Default);
    command.set_env("TALVEX_WEB_CONSOLE", "1");
    const auto failed = program_.start(std::move(command));
    ASSERT_FALSE(failed) << *failed;
  }

  void TearDown() override {
    (void)program_.stop();
    compositor_.stop();
    (void)talvex::testing::end_child(wm_);
    JourneyTest::TearDown();
  }

  bool manager_running() { return talvex::testing::window_manager_running(x_); }

  Window tray_owner() {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_));
    return XGetSelectionOwner(x_, XInternAtom(x_, name.c_str(), False));
  }

  bool viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable;
  }

  // Shown windows anywhere in the tree (a manager puts its clients in
  // frames of its own) for which `wanted` holds.
  std::vector<Window> shown(const std::function<bool(Window)>& wanted, Window from = None) {
    if (from == None) from = DefaultRootWindow(x_);
    std::vector<Window> out;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_, from, &root, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      if (viewable(children[i]) && wanted(children[i])) out.push_back(children[i]);
      for (Window w : shown(wanted, children[i])) out.push_back(w);
    }
    if (children) XFree(children);
    return out;
  }
  bool shown_named(const std::string& wanted) {
    return !shown([&](Window w) {
              char* name = nullptr;
              const bool same = XFetchName(x_, w, &name) && name && wanted == name;
              if (name) XFree(name);
              return same;
            }).empty();
  }
  std::vector<Window> shown_with(const char* property) {
    const Atom atom = XInternAtom(x_, property, False);
    return shown([&](Window w) {
      int n = 0;
      Atom* props = XListProperties(x_, w, &n);
      bool has = false;
      for (int p = 0; p < n; ++p) has = has || props[p] == atom;
      if (props) XFree(props);
      return has;
    });
  }

  bool tray_ = false;
  std::unique_ptr<platform::ChildProcess> wm_;
  talvex::testing::TestCompositor compositor_;
};

TEST_F(UnderAWindowManager, StartsDocksInTheTrayAndQuitsWithoutAGtkCritical) {
  ASSERT_TRUE(eventually([&] { return shown_named("Talvex island"); }))
      << "the island never showed\n" << log();
  ASSERT_TRUE(eventually([&] { return shown_named("Talvex - AI Assistant"); }))
      << "the bar never showed\n" << log();
  if (tray_) {
    // Without an indicator host the icon docks in the manager's tray; a
    // click on it pops the menu, which the program can only do once it has
    // handled everything the docking sent it.
    std::vector<Window> icons;
    ASSERT_TRUE(eventually([&] { return !(icons = shown_with("_XEMBED_INFO")).empty(); })) << "no icon in the tray";
    const std::size_t before = talvex::testing::shown_popups(x_);
    const XRectangle at = talvex::testing::frame_on_screen(x_, icons.front());
    // Pops the menu and walks it by the keys: from its first item down, or
    // from its last up; Return chooses.
    const auto choose = [&](KeySym direction, int steps) {
      talvex::testing::click_at(x_, at.x + at.width / 2, at.y + at.height / 2);
      if (!eventually([&] { return talvex::testing::shown_popups(x_) > before; })) return false;
      for (int i = 0; i < steps; ++i) talvex::testing::press_key(x_, direction);
      talvex::testing::press_key(x_, XK_Return);
      return true;
    };
    // Hide Dock Icon sits above About and Check for Updates, which end the
    // menu with Quit. Unchecked there, Settings says the same: the pages
    // keep what the tray chose.
    ASSERT_TRUE(choose(XK_Up, 4)) << "the tray's menu never showed\n" << log();
    ASSERT_TRUE(wait_logged("tray: hide_dock_icon -> false")) << "the tray's Dock item was never chosen\n" << log();
    // Closed before it is popped again. (Settings, once open, may map
    // windows of its own, so only this first closing is counted.)
    ASSERT_TRUE(eventually([&] { return talvex::testing::shown_popups(x_) == before; }))
        << "the tray's menu stayed open\n" << log();
    EXPECT_TRUE(eventually([&] { return talvex::testing::web_storage_holds(root_.path(), u"\"hideDockIcon\":false"); }))
        << "the pages never kept the tray's choice\n" << log();
    // Preferences, the fourth item, opens Settings.
    ASSERT_TRUE(choose(XK_Down, 4)) << "the tray's menu never showed again\n" << log();
    EXPECT_TRUE(wait_logged("page: settings/")) << "the tray's Preferences never reached Settings\n" << log();
  }
  const auto status = program_.stop();
  ASSERT_TRUE(status) << "the program did not quit";
  EXPECT_TRUE(status->success()) << platform::describe_exit(*status);
  EXPECT_EQ(criticals(log()), std::vector<std::string>{}) << log();
}

}  // namespace
}  // namespace talvex::app
