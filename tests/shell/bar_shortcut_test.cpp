#include "shell/bar_shortcut.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/test_support.h"
#include "shell_test_support.h"

namespace talvex::shell {
namespace {

using platform::Key;
using platform::modifier::kAlt;
using platform::modifier::kControl;
using platform::modifier::kShift;
using platform::modifier::kSuper;
using Lines = std::vector<std::string>;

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
  std::uint64_t now = 5000;
  int toggles = 0;
  int voice_stops = 0;
  BarShortcutHandler handler{BarShortcutHooks{
      [this](runtime::App&) -> Status {
        ++toggles;
        return {};
      },
      [this] { ++voice_stops; },
      [this] { return now; },
  }};

  Fixture() {
    (void)app->create_window(context().windows[0]);
    last_stop_speech_ms = 0;
  }
  ~Fixture() { last_stop_speech_ms = 0; }

  void press(std::uint8_t mods, Key key) { handler.handle_global_shortcut(*app, {mods, key}, platform::ShortcutState::Pressed); }
  void release(std::uint8_t mods, Key key) {
    handler.handle_global_shortcut(*app, {mods, key}, platform::ShortcutState::Released);
  }
  // "name payload" of each event; every one goes to all web views.
  Lines events() {
    Lines out;
    for (const auto& e : recorder.all()) {
      EXPECT_EQ(e.target, std::nullopt) << e.name;
      out.push_back(e.name + " " + e.payload);
    }
    return out;
  }
};

TEST(BarShortcut, EachChordOnPress) {
  struct Case {
    std::uint8_t mods;
    Key key;
    Lines events;
  };
  const std::vector<Case> cases = {
      {kSuper | kShift, Key::KeyM, {"bar:toggle-mic null"}},
      {kSuper | kShift, Key::KeyV, {"bar:toggle-audio null"}},
      {kSuper | kShift, Key::KeyE, {"bar:toggle-eye null"}},
      {kSuper | kAlt, Key::Digit0, {R"(bar:switch-slot {"slot":0})"}},
      {kSuper | kAlt, Key::Digit7, {R"(bar:switch-slot {"slot":7})"}},
      {kSuper | kAlt, Key::Period, {"voice:stop-speech null"}},
      {0, Key::Escape, {"voice:stop-speech null"}},  // delivered means still held
      {kSuper | kAlt, Key::Numpad7, {}},
      {kSuper | kAlt | kShift, Key::Digit7, {}},
      {kSuper, Key::KeyM, {}},
      {kControl | kAlt, Key::Period, {}},
      {kShift, Key::Escape, {}},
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
  f.release(0, Key::Escape);
  EXPECT_TRUE(f.events().empty());
  EXPECT_EQ(f.toggles, 0);
  EXPECT_EQ(f.voice_stops, 0);
  EXPECT_EQ(last_stop_speech_ms.load(), 0u);
  EXPECT_TRUE(f.app->window("main")->visible);
}

TEST(BarShortcut, SwitchSlotIsLoggedAtDebug) {
  Fixture f;
  log::Capture capture;
  f.press(kSuper | kAlt, Key::Digit3);
  bool seen = false;
  for (const auto& r : capture.records()) {
    if (r.message != "bar:switch-slot emitted") continue;
    seen = true;
    EXPECT_EQ(r.level, log::Level::Debug);
    ASSERT_EQ(r.fields.size(), 1u);
    EXPECT_EQ(r.fields[0].key, "slot");
    EXPECT_EQ(r.fields[0].value, "3");
  }
  EXPECT_TRUE(seen);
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
    std::vector<std::uint64_t> at_ms;
    Lines events;
  };
  const std::vector<Case> cases = {
      {{0, 1200}, {"voice:stop-speech null", "voice:cancel-job null"}},
      {{0, 1500}, {"voice:stop-speech null", "voice:cancel-job null"}},
      {{0, 1501}, {"voice:stop-speech null", "voice:stop-speech null"}},
      {{0, 1600}, {"voice:stop-speech null", "voice:stop-speech null"}},
      {{0, 300, 600}, {"voice:stop-speech null", "voice:cancel-job null", "voice:stop-speech null"}},
      {{0, 1600, 2000}, {"voice:stop-speech null", "voice:stop-speech null", "voice:cancel-job null"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::uint64_t start = f.now;
    for (std::uint64_t ms : c.at_ms) {
      f.now = start + ms;
      f.press(kSuper | kAlt, Key::Period);
      EXPECT_EQ(last_stop_speech_ms.load(), f.now);
    }
    EXPECT_EQ(f.events(), c.events);
    EXPECT_EQ(f.voice_stops, static_cast<int>(c.at_ms.size()));
  }
}

TEST(BarShortcut, EscapeSharesTheStopSpeechPresses) {
  Fixture f;
  f.press(kSuper | kAlt, Key::Period);
  f.now += 900;
  f.press(0, Key::Escape);
  f.now += 100;
  f.press(0, Key::Escape);
  EXPECT_EQ(f.events(), (Lines{"voice:stop-speech null", "voice:cancel-job null", "voice:stop-speech null"}));
  EXPECT_EQ(f.voice_stops, 3);
  EXPECT_EQ(last_stop_speech_ms.load(), 6000u);
}

TEST(BarShortcut, AFailedEmissionIsLogged) {
  Fixture f;
  f.app->events().set_page_sink([](const runtime::Event&) -> Status { return fail("no web view"); });
  log::Capture capture;
  f.press(kSuper | kShift, Key::KeyM);
  f.press(kSuper | kAlt, Key::Digit2);
  f.press(kSuper | kAlt, Key::Period);
  EXPECT_TRUE(capture.contains("emit bar:toggle-mic failed: no web view"));
  EXPECT_TRUE(capture.contains("emit bar:switch-slot failed: no web view"));
  EXPECT_FALSE(capture.contains("bar:switch-slot emitted"));
  EXPECT_TRUE(capture.contains("stop-speech event not delivered: no web view"));
  EXPECT_EQ(f.voice_stops, 1) << "speech stops even when the page is not told";
}

// The handler as built by default, on the shell's own show and hide.
TEST(BarShortcut, ToggleAndForceHideWorkOnTheBar) {
  test::ShellApp shell;
  BarShortcutHandler handler;
  auto press = [&](Key key) {
    shell.on_main([&] { handler.handle_global_shortcut(shell.app(), {kSuper | kShift, key}, platform::ShortcutState::Pressed); });
  };
  press(Key::KeyY);
  EXPECT_TRUE(shell.record().visible);
  EXPECT_EQ(shell.eye_awake(), (std::vector<bool>{true, true}));
  shell.clear_events();
  press(Key::KeyY);
  Lines hides;
  for (const auto& e : shell.events()) {
    if (e.starts_with("bar:hide")) hides.push_back(e);
  }
  EXPECT_EQ(hides.size(), 1u) << "a visible bar is asked to hide itself";

  // Force-hide: hidden natively, with no event and the eye left as it was.
  shell.on_main([&] { (void)shell.windows().show("main"); });
  const auto eye_before = shell.eye_awake();
  shell.clear_events();
  press(Key::KeyH);
  EXPECT_FALSE(shell.record().visible);
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(shell.eye_awake(), eye_before);

  shell.island().is_active = true;
  press(Key::KeyY);
  EXPECT_EQ(shell.island().calls(), (Lines{"toggle"}));
  EXPECT_FALSE(shell.record().visible);
}

TEST(BarShortcut, ForceHideWithoutABarIsNothing) {
  test::ShellApp shell({test::window("dashboard", true)});
  BarShortcutHandler handler;
  log::Capture capture;
  shell.on_main([&] { handler.handle_global_shortcut(shell.app(), {kSuper | kShift, Key::KeyH}, platform::ShortcutState::Pressed); });
  EXPECT_TRUE(shell.record("dashboard").visible);
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace talvex::shell
