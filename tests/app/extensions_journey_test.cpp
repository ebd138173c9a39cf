// The real program on an X display, its dashboard opened at the extensions
// section: an archive chosen in the file chooser with the keys installs and
// shows in the list; an archive that is no zip is refused with the native
// side's words and changes nothing on disk or on screen. Skips without a
// display (scripts/test.sh gives it a virtual one). The one installed is then
// removed: it leaves every list and its files go.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/zip_fixture.h"
#include "platform/child_process.h"

// Last: Xlib's macros would rename names above.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/journey.h"
#include "support/x11_input.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using talvex::testing::eventually;

constexpr const char* kManifest = R"({"name":"good","displayName":"Good Notes","version":"1.2.0","publisher":"acme",
"contributes":{"backgrounds":{}}})";

class ExtensionsJourney : public talvex::testing::JourneyTest {
 protected:
  ExtensionsJourney() : JourneyTest("talvex-extensions-journey") {}

  void SetUp() override {
    JourneyTest::SetUp();
    if (IsSkipped()) return;

    archives_ = root_.path() / "archives";
    fs::create_directories(archives_);
    std::ofstream(archives_ / "good.zip", std::ios::binary)
        << extensions::testing::make_zip({{"package.json", kManifest}, {"backgrounds/sky.png", "not really a picture"}});
    std::ofstream(archives_ / "bad.zip", std::ios::binary) << "this is no zip archive at all";

    auto command = talvex::testing::program_command(root_.path() / "home");
    command.set_env("TALVEX_ISLAND", "0").set_env("TALVEX_WEB_CONSOLE", "1");
    command.set_env("TALVEX_OPEN_DASHBOARD", "/extensions?focus=install");
    // The file chooser opens on a folder, not on the recent files: leaving
    // those for the location bar loads a folder while the path is typed.
    const fs::path settings = root_.path() / "config" / "glib-2.0" / "settings";
    fs::create_directories(settings);
    std::ofstream(settings / "keyfile") << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
    command.set_env("GSETTINGS_BACKEND", "keyfile").set_env("XDG_CONFIG_HOME", (root_.path() / "config").string());
    if (auto failed = program_.start(std::move(command))) FAIL() << *failed;
  }

  // Keys for a path: letters, digits and the marks a path has.
  void type_path(const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(x_, XK_Shift_L);
    for (char c : text) {
      KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
      if (c == '/') sym = XK_slash;
      if (c == '.') sym = XK_period;
      if (c == '-') sym = XK_minus;
      if (c == '_') sym = XK_underscore;
      const KeyCode code = XKeysymToKeycode(x_, sym);
      const bool shifted = XkbKeycodeToKeysym(x_, code, 0, 0) != sym;
      if (shifted) XTestFakeKeyEvent(x_, shift, True, CurrentTime);
      XTestFakeKeyEvent(x_, code, True, CurrentTime);
      XTestFakeKeyEvent(x_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(x_, shift, False, CurrentTime);
    }
    XFlush(x_);
  }

  void chord(KeySym held, KeySym key) {
    const KeyCode h = XKeysymToKeycode(x_, held);
    XTestFakeKeyEvent(x_, h, True, CurrentTime);
    talvex::testing::press_key(x_, key);
    XTestFakeKeyEvent(x_, h, False, CurrentTime);
    XFlush(x_);
  }

  // The file chooser the archive field opens (Space on the focused field):
  // its location bar takes the path, Return picks it.
  void choose(const fs::path& file) {
    std::optional<Window> dialog;
    // The page may still be taking the keys back: Space again if nothing came.
    for (int attempt = 0; attempt < 4 && !dialog; ++attempt) {
      hand_keys(*talvex::testing::top_level_named(x_, "Talvex", true));
      talvex::testing::press_key(x_, XK_space);
      eventually([&] { return (dialog = chooser()).has_value(); }, 8s);
    }
    ASSERT_TRUE(dialog) << "no file chooser\n" << log();
    ASSERT_TRUE(hand_keys(*dialog)) << "the file chooser has no keys";
    // The chooser takes keys in the order they come, so the path goes to the
    // location bar the chord opens.
    chord(XK_Control_L, XK_l);
    type_path(file.string());
    // A Return while the entry still completes the path only takes the
    // completion and the chooser stays: the next one picks the file.
    bool closed = false;
    for (int attempt = 0; attempt < 4 && !closed; ++attempt) {
      hand_keys(*dialog);
      talvex::testing::press_key(x_, XK_Return);
      closed = eventually([&] { return !chooser().has_value(); }, 4s);
    }
    if (!closed) talvex::testing::keep_screen(x_, "extensions_journey_chooser");
    ASSERT_TRUE(closed) << "the file chooser stayed";
    // The keys went back to whatever the closed chooser left them to (the
    // window under the pointer): the page's field is the dashboard's.
    const auto dashboard = talvex::testing::top_level_named(x_, "Talvex", true);
    ASSERT_TRUE(dashboard && hand_keys(*dashboard)) << "the dashboard has no keys";
  }

  // A window manager hands the keys to a window just shown; the virtual
  // display has none, so the test does.
  bool hand_keys(Window w) {
    return eventually(
        [&] {
          if (talvex::testing::has_focus(x_, w)) return true;
          XRaiseWindow(x_, w);
          XSetInputFocus(x_, w, RevertToParent, CurrentTime);
          XFlush(x_);
          return false;
        },
        10s);
  }

  std::optional<Window> chooser() {
    for (const char* title : {"Select File", "Select Files", "Open File"}) {
      if (auto w = talvex::testing::top_level_named(x_, title, true)) return w;
    }
    return std::nullopt;
  }

  fs::path archives_;
};

TEST_F(ExtensionsJourney, AnArchiveInstallsAndShowsAndABadOneIsRefusedAndChangesNothing) {
  ASSERT_TRUE(wait_logged("page: views/extensions shown")) << "the extensions section never showed\n" << log();
  ASSERT_TRUE(eventually([&] { return talvex::testing::top_level_named(x_, "Talvex", true).has_value(); })) << log();
  const Window dashboard = *talvex::testing::top_level_named(x_, "Talvex", true);
  // The bar's first run may hold the keys.
  ASSERT_TRUE(hand_keys(dashboard)) << "the dashboard has no keys";
  ASSERT_TRUE(wait_logged("extensions: section loaded; listed: none")) << "the section never loaded\n" << log();

  // The field is focused by the address; the name is the one its manifest
  // gives (publisher "acme", name "good").
  choose(archives_ / "good.zip");
  talvex::testing::press_key(x_, XK_Tab);
  talvex::testing::press_key(x_, XK_Return);
  // Listed, and its background offered.
  ASSERT_TRUE(wait_logged("extensions: installed acme/good (2 files); listed: acme/good; backgrounds: good/sky"))
      << "the archive never showed as installed\n" << log();
  const fs::path installed = root_.path() / "home" / "data" / "extensions" / "acme" / "good";
  EXPECT_TRUE(fs::exists(installed / "package.json"));
  EXPECT_TRUE(fs::exists(installed / "backgrounds" / "sky.png"));

  // Back to the archive field; the bad archive gets its own name and is
  // refused with the native text.
  chord(XK_Shift_L, XK_Tab);
  choose(archives_ / "bad.zip");
  talvex::testing::press_key(x_, XK_Tab);
  talvex::testing::press_key(x_, XK_Return);
  ASSERT_TRUE(wait_logged("extensions: install of local/bad refused: open zip:"))
      << "the bad archive was not refused\n" << log();
  // The list the page shows after the refusal is the one before it.
  const std::string all = log();
  const std::size_t from = all.find("install of local/bad refused");
  const std::string line = all.substr(from, all.find('\n', from) - from);
  const std::string listed = line.substr(line.find("; listed: ") + 10);
  EXPECT_EQ(listed.substr(0, 9), "acme/good") << line;
  EXPECT_EQ(listed.find("local/bad"), std::string::npos) << line;
  const fs::path root = root_.path() / "home" / "data" / "extensions";
  EXPECT_FALSE(fs::exists(root / "local" / "bad"));
  EXPECT_TRUE(fs::exists(installed / "package.json"));
  std::size_t folders = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "acme")) ++folders;
  EXPECT_EQ(folders, 1u);

  // Removed: back past the archive field to the installed one's button,
  // then the confirmation's own. It goes from the lists and from the disk.
  chord(XK_Shift_L, XK_Tab);
  chord(XK_Shift_L, XK_Tab);
  talvex::testing::press_key(x_, XK_Return);
  talvex::testing::press_key(x_, XK_Tab);
  talvex::testing::press_key(x_, XK_Return);
  ASSERT_TRUE(wait_logged("extensions: removed acme/good; listed: none; backgrounds: none"))
      << "the extension was not removed from every list\n" << log();
  EXPECT_FALSE(fs::exists(installed));
}

}  // namespace
}  // namespace talvex::app
