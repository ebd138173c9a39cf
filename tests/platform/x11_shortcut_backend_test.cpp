// The X11 shortcut backend on a private Xvfb, driven with XTest key presses.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/global_shortcut.h"
#include "platform/shortcut_backend.h"
#include "runtime/services.h"
#include "support/xvfb.h"

// After the test framework: Xlib's macros clash with it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace talvex::platform {
namespace {

using namespace std::chrono_literals;
using modifier::kAlt;
using modifier::kControl;
using modifier::kShift;
using modifier::kSuper;
using Lines = std::vector<std::string>;

constexpr auto kDeadline = 10s;

// A second program grabbing keys on the same display.
struct Other {
  explicit Other(const std::string& display) {
    auto opened = X11ShortcutBackend::open(display);
    EXPECT_TRUE(opened.ok());
    if (!opened.ok()) return;
    backend = *opened;
    EXPECT_TRUE(backend->start(services).ok());
  }
  ~Other() {
    backend.reset();
    services.stop_all(5s);
  }
  runtime::Services services;
  std::shared_ptr<X11ShortcutBackend> backend;
};

class X11Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    d = XOpenDisplay(server.display().c_str());
    ASSERT_NE(d, nullptr);
    auto opened = X11ShortcutBackend::open(server.display());
    ASSERT_TRUE(opened.ok()) << opened.error();
    backend = *opened;
    backend->set_listener([this](const Chord& chord, KeyState state) {
      std::lock_guard lock(mutex);
      seen.push_back(chord.to_string() + (state == KeyState::Pressed ? " down" : " up"));
      changed.notify_all();
    });
    ASSERT_TRUE(backend->start(services).ok());
  }
  void TearDown() override {
    backend.reset();
    services.stop_all(5s);
    if (d) XCloseDisplay(d);
  }

  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(d, keycode, down ? True : False, CurrentTime);
    XSync(d, False);
  }
  void sym(KeySym s, bool down) { key(XKeysymToKeycode(d, s), down); }
  // Holds the modifiers, taps the key by its position, lets go.
  void chord(const std::vector<KeySym>& mods, Key k) {
    for (KeySym m : mods) sym(m, true);
    key(x11_keycode(k), true);
    key(x11_keycode(k), false);
    for (auto m = mods.rbegin(); m != mods.rend(); ++m) sym(*m, false);
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return seen.size() >= count; });
  }
  Lines events() {
    std::lock_guard lock(mutex);
    return seen;
  }

  testing::Xvfb server;
  Display* d = nullptr;
  runtime::Services services;
  std::shared_ptr<X11ShortcutBackend> backend;
  std::mutex mutex;
  std::condition_variable changed;
  Lines seen;
};

TEST_F(X11Shortcuts, KeysGoByPosition) {
  // The server's keymap is the evdev one: its period and y are our keys.
  EXPECT_EQ(XKeysymToKeycode(d, XK_period), x11_keycode(Key::Period));
  EXPECT_EQ(XKeysymToKeycode(d, XK_y), x11_keycode(Key::KeyY));
  EXPECT_EQ(XKeysymToKeycode(d, XK_Escape), x11_keycode(Key::Escape));
  EXPECT_EQ(XKeysymToKeycode(d, XK_0), x11_keycode(Key::Digit0));
}

TEST_F(X11Shortcuts, AHeldChordWithTheLocksOnIsOnePressAndOneRelease) {
  ASSERT_TRUE(backend->register_chord({kControl | kAlt, Key::Period}).ok());
  ASSERT_TRUE(XkbLockModifiers(d, XkbUseCoreKbd, LockMask | Mod2Mask, LockMask | Mod2Mask));
  XAutoRepeatOn(d);
  ASSERT_TRUE(XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 20, 10));
  XSync(d, False);

  sym(XK_Control_L, true);
  sym(XK_Alt_L, true);
  key(x11_keycode(Key::Period), true);
  ASSERT_TRUE(wait_for(1));
  // Held until the server has repeated it a few times.
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (backend->repeats_dropped() < 3 && std::chrono::steady_clock::now() < until) XSync(d, False);
  EXPECT_GE(backend->repeats_dropped(), 3u);
  // Control goes first: the release still belongs to the chord.
  sym(XK_Control_L, false);
  key(x11_keycode(Key::Period), false);
  sym(XK_Alt_L, false);
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(events(), (Lines{"Control+Alt+Period down", "Control+Alt+Period up"}));
}

TEST_F(X11Shortcuts, OnlyTheExactChordIsHeard) {
  ASSERT_TRUE(backend->register_chord({kSuper | kShift, Key::KeyY}).ok());
  ASSERT_TRUE(backend->register_chord({0, Key::Escape}).ok());
  chord({XK_Super_L, XK_Control_L, XK_Shift_L}, Key::KeyY);  // one modifier too many
  chord({XK_Shift_L}, Key::KeyY);
  chord({XK_Super_L, XK_Shift_L}, Key::KeyY);
  chord({}, Key::Escape);
  ASSERT_TRUE(wait_for(4));
  EXPECT_EQ(events(), (Lines{"Super+Shift+KeyY down", "Super+Shift+KeyY up", "Escape down", "Escape up"}));
}

TEST_F(X11Shortcuts, AChordAnotherClientHoldsIsRefused) {
  const Chord taken{kControl | kAlt, Key::Digit5};
  const int code = static_cast<int>(x11_keycode(Key::Digit5));
  // Held only with Num Lock on: the first two of our grabs go through.
  XGrabKey(d, code, ControlMask | Mod1Mask | Mod2Mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  const Status refused = backend->register_chord(taken);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Control+Alt+Digit5 is held by another program: BadAccess")) << refused.error();

  // Nothing of it was kept: once that client lets go, a third can have it.
  XUngrabKey(d, code, ControlMask | Mod1Mask | Mod2Mask, DefaultRootWindow(d));
  XSync(d, False);
  Other other(server.display());
  EXPECT_TRUE(other.backend->register_chord(taken).ok());
  EXPECT_FALSE(backend->register_chord(taken).ok());
}

TEST_F(X11Shortcuts, AnUnregisteredChordIsFreeAgain) {
  const Chord chord{kSuper | kAlt, Key::Digit1};
  ASSERT_TRUE(backend->register_chord(chord).ok());
  EXPECT_FALSE(backend->register_chord(chord).ok()) << "twice";
  Other other(server.display());
  EXPECT_FALSE(other.backend->register_chord(chord).ok());
  ASSERT_TRUE(backend->unregister_chord(chord).ok());
  EXPECT_FALSE(backend->unregister_chord(chord).ok());
  EXPECT_TRUE(other.backend->register_chord(chord).ok());
}

TEST_F(X11Shortcuts, RegistrationNeedsTheServiceRunning) {
  services.stop_all(5s);
  EXPECT_FALSE(backend->register_chord({0, Key::Escape}).ok());
  auto fresh = X11ShortcutBackend::open(server.display());
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ((*fresh)->register_chord({0, Key::Escape}).error(), "the shortcut backend is not started");
}

// Through the service as the program builds it: the application starts the
// backend at set-up and the handler runs on the main thread.
TEST(X11ShortcutService, PressesReachTheHandlerOnTheMainThread) {
  testing::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  auto backend = X11ShortcutBackend::open(server.display());
  ASSERT_TRUE(backend.ok());
  Lines seen;
  bool on_main = true;
  auto service = std::make_shared<shell::GlobalShortcut>(
      [&](runtime::App& app, const Shortcut& s, ShortcutState state) {
        on_main = on_main && app.on_main_thread();
        seen.push_back(s.to_string() + (state == ShortcutState::Pressed ? " down" : " up"));
        if (seen.size() == 2) app.exit(0);
      },
      *backend);
  runtime::Builder builder;
  builder.plugin(service);
  builder.setup([&](runtime::App&) -> Status {
    EXPECT_TRUE(service->register_shortcut({kSuper | kShift, Key::KeyM}).ok());
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Super_L), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, CurrentTime);
    XTestFakeKeyEvent(d, x11_keycode(Key::KeyM), True, CurrentTime);
    XTestFakeKeyEvent(d, x11_keycode(Key::KeyM), False, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Super_L), False, CurrentTime);
    XSync(d, False);
    return {};
  });
  runtime::Context c;
  c.identifier = "com.example.shortcut-x11-test";
  c.data_root = std::filesystem::temp_directory_path() / "talvex-shortcut-x11-test";
  auto app = std::move(builder.build(c)).value();
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(seen, (Lines{"Super+Shift+KeyM down", "Super+Shift+KeyM up"}));
  EXPECT_TRUE(on_main);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace talvex::platform
