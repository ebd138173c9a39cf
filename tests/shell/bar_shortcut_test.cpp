#include "shell/bar_shortcut.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/test_support.h"

namespace talvex::shell {
namespace {

using platform::Key;
using platform::modifier::kAlt;
using platform::modifier::kShift;
using platform::modifier::kSuper;
using std::chrono::milliseconds;

runtime::Context context() {
  runtime::Context c;
  c.identifier = "com.example.talvex-shell-test";
  c.data_root = std::filesystem::temp_directory_path() / "talvex-shell-test";
  runtime::WindowRecord main;
  main.label = "main";
  main.visible = true;
  c.windows.push_back(main);
  return c;
}

struct Fixture {
  std::unique_ptr<runtime::App> app = std::move(runtime::Builder().build(context())).value();
  runtime::test::EventRecorder recorder{app->events()};
  std::chrono::steady_clock::time_point now{};
  int toggles = 0;
  int voice_stops = 0;
  bool escape_armed = false;
  BarShortcutHandler handler{BarShortcutHooks{
      [this](runtime::App&) -> Status {
        ++toggles;
        return {};
      },
      [this] { ++voice_stops; },
      [this] { return escape_armed; },
      [this] { return now; },
  }};

  Fixture() { (void)app->create_window(context().windows[0]); }

  void press(std::uint8_t mods, Key key) { handler.handle_global_shortcut(*app, {mods, key}, platform::ShortcutState::Pressed); }
  void release(std::uint8_t mods, Key key) {
    handler.handle_global_shortcut(*app, {mods, key}, platform::ShortcutState::Released);
  }
  // "name payload" of each event, all sent to the bar window.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : recorder.all()) {
      EXPECT_EQ(e.target, std::optional<std::string>("main"));
      out.push_back(e.name + " " + e.payload);
    }
    return out;
  }
};

TEST(BarShortcut, EachChordOnPress) {
  struct Case {
    std::uint8_t mods;
    Key key;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {kSuper | kShift, Key::KeyM, {"bar:toggle-mic null"}},
      {kSuper | kShift, Key::KeyV, {"bar:toggle-audio null"}},
      {kSuper | kShift, Key::KeyE, {"bar:toggle-eye null"}},
      {kSuper | kAlt, Key::Digit0, {R"(bar:switch-slot {"slot":0})"}},
      {kSuper | kAlt, Key::Digit7, {R"(bar:switch-slot {"slot":7})"}},
      {kSuper | kAlt, Key::Period, {"voice:stop-speech null"}},
      {kSuper | kAlt, Key::Numpad7, {}},
      {kSuper | kAlt | kShift, Key::Digit7, {}},
      {kSuper, Key::KeyM, {}},
      {0, Key::Escape, {}},  // not armed
  };
  for (const auto& c : cases) {
    Fixture f;
    f.press(c.mods, c.key);
    EXPECT_EQ(f.events(), c.events) << platform::Chord{c.mods, c.key}.to_string();
  }
}

TEST(BarShortcut, ReleasesDoNothing) {
  Fixture f;
  for (Key k : {Key::KeyY, Key::KeyH, Key::KeyM}) f.release(kSuper | kShift, k);
  f.release(kSuper | kAlt, Key::Period);
  EXPECT_TRUE(f.events().empty());
  EXPECT_EQ(f.toggles, 0);
  EXPECT_TRUE(f.app->window("main")->visible);
}

TEST(BarShortcut, ToggleAndForceHide) {
  Fixture f;
  f.press(kSuper | kShift, Key::KeyY);
  EXPECT_EQ(f.toggles, 1);
  f.press(kSuper | kShift, Key::KeyH);
  EXPECT_FALSE(f.app->window("main")->visible);
  EXPECT_TRUE(f.events().empty());
  // Without a bar window the hide is quietly nothing.
  ASSERT_TRUE(f.app->close_window("main").ok());
  f.press(kSuper | kShift, Key::KeyH);
}

TEST(BarShortcut, AFailedToggleIsLogged) {
  Fixture f;
  BarShortcutHooks hooks;
  hooks.toggle_main_bar = [](runtime::App&) -> Status { return fail("Bar window not found"); };
  BarShortcutHandler failing{hooks};
  log::Capture capture;
  failing.handle_global_shortcut(*f.app, {kSuper | kShift, Key::KeyY}, platform::ShortcutState::Pressed);
  EXPECT_TRUE(capture.contains("Global shortcut (toggle bar) failed: Bar window not found"));
}

TEST(BarShortcut, StopSpeechThenCancelWithinTheWindow) {
  struct Case {
    std::vector<int> at_ms;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {{0, 1200}, {"voice:stop-speech null", "voice:cancel-job null"}},
      {{0, 1500}, {"voice:stop-speech null", "voice:cancel-job null"}},
      {{0, 1600}, {"voice:stop-speech null", "voice:stop-speech null"}},
      {{0, 300, 600}, {"voice:stop-speech null", "voice:cancel-job null", "voice:stop-speech null"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto start = f.now;
    for (int ms : c.at_ms) {
      f.now = start + milliseconds(ms);
      f.press(kSuper | kAlt, Key::Period);
    }
    EXPECT_EQ(f.events(), c.events);
    EXPECT_EQ(f.voice_stops, static_cast<int>(c.at_ms.size()));
  }
}

TEST(BarShortcut, ArmedEscapeActsAsStopSpeech) {
  Fixture f;
  f.escape_armed = true;
  f.press(kSuper | kAlt, Key::Period);
  f.now += milliseconds(900);
  f.press(0, Key::Escape);
  EXPECT_EQ(f.events(), (std::vector<std::string>{"voice:stop-speech null", "voice:cancel-job null"}));
}

TEST(BarShortcut, AFailedEmissionIsLogged) {
  Fixture f;
  f.app->events().set_page_sink([](const runtime::Event&) -> Status { return fail("no web view"); });
  log::Capture capture;
  f.press(kSuper | kShift, Key::KeyM);
  f.press(kSuper | kAlt, Key::Period);
  EXPECT_TRUE(capture.contains("emit bar:toggle-mic failed: no web view"));
  EXPECT_TRUE(capture.contains("stop-speech event not delivered: no web view"));
}

}  // namespace
}  // namespace talvex::shell
