#include "app/bar_shortcuts.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/test_app.h"
#include "common/log.h"
#include "shell/global_shortcut.h"
#include "runtime/test_support.h"
#include "shell/bar_shortcut.h"
#include "voice/hygiene.h"

namespace talvex::app {
namespace {

using platform::Chord;
using platform::Key;
using platform::modifier::kAlt;
using platform::modifier::kShift;
using platform::modifier::kSuper;

constexpr std::uint8_t kCmdShift = kSuper | kShift;
constexpr std::uint8_t kCmdOpt = kSuper | kAlt;

struct Fixture {
  std::shared_ptr<platform::SimulatedShortcutBackend> backend = std::make_shared<platform::SimulatedShortcutBackend>();
  std::shared_ptr<shell::GlobalShortcut> service =
      std::make_shared<shell::GlobalShortcut>([](runtime::App&, const platform::Shortcut&, platform::ShortcutState) {},
                                                backend);
  std::unique_ptr<runtime::App> app = test::build(std::move(runtime::Builder().plugin(service)));
  platform::SimulatedAccessibility trust{true};
};

// Only the lines of shortcut registration.
std::vector<log::Record> registration_lines(const log::Capture& capture) {
  std::vector<log::Record> out;
  for (auto& r : capture.records()) {
    if (r.target == "talvex_lib::bar_shortcut" || r.target == "talvex_lib::voice_hygiene") out.push_back(r);
  }
  return out;
}

std::vector<Chord> all_sixteen() {
  std::vector<Chord> chords{{kCmdShift, Key::KeyY}, {kCmdShift, Key::KeyH}, {kCmdShift, Key::KeyM},
                            {kCmdShift, Key::KeyV}, {kCmdShift, Key::KeyE}, {kCmdOpt, Key::Period}};
  for (int d = 0; d <= 9; ++d) chords.push_back({kCmdOpt, platform::digit_key(d)});
  return chords;
}

TEST(GlobalShortcuts, UntrustedLogsOneLineAndRegistersNothing) {
  Fixture f;
  f.trust.set_trusted(false);
  log::Capture capture;
  register_global_shortcuts(*f.app, f.trust);
  const auto lines = registration_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].target, "talvex_lib::bar_shortcut");
  EXPECT_EQ(lines[0].message,
            "Accessibility not yet granted — deferring global shortcut registration. Call "
            "`register_global_shortcuts` after permission is granted.");
  EXPECT_TRUE(f.backend->registered().empty());
}

TEST(GlobalShortcuts, TrustedRegistersSixteenInOrderWithTheirLines) {
  Fixture f;
  log::Capture capture;
  register_global_shortcuts(*f.app, f.trust);
  EXPECT_EQ(f.backend->registered(), all_sixteen());

  std::vector<std::string> messages;
  for (const auto& r : registration_lines(capture)) messages.push_back(r.message);
  std::vector<std::string> expected{
      "Global shortcut: Super+Shift+Y — open Talvex Bar",
      "Global shortcut: Super+Shift+H — force-hide Talvex Bar",
      "Global shortcut: Super+Shift+M — toggle microphone",
      "Global shortcut: Super+Shift+V — toggle audio output",
      "Global shortcut: Super+Shift+E — toggle Eye agent",
      "Global shortcut: Super+Alt+. - stop speech (twice: cancel the job)",
  };
  for (int d = 0; d <= 9; ++d) expected.push_back("Registered character-slot shortcut");
  expected.push_back("Global shortcuts: Super+Alt+0..9 — switch character slot");
  EXPECT_EQ(messages, expected);

  const auto lines = registration_lines(capture);
  EXPECT_EQ(lines[5].target, "talvex_lib::voice_hygiene");
  EXPECT_EQ(lines[6].level, log::Level::Debug);
  ASSERT_EQ(lines[9].fields.size(), 1u);
  EXPECT_EQ(lines[9].fields[0].key, "digit");
  EXPECT_EQ(lines[9].fields[0].value, "3");
}

struct RefusalCase {
  Chord refused;
  log::Level level;
  std::string target;
  std::string warning;
  std::string digit;  // the field, for the digit rows
};

class RefusedChord : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedChord, LogsItsWarningAndTheOthersStillRegister) {
  const auto& c = GetParam();
  Fixture f;
  f.backend->hold_elsewhere(c.refused, "held by another program");
  log::Capture capture;
  register_global_shortcuts(*f.app, f.trust);

  auto expected = all_sixteen();
  std::erase(expected, c.refused);
  EXPECT_EQ(f.backend->registered(), expected);

  const auto lines = registration_lines(capture);
  ASSERT_EQ(lines.size(), 17u);
  std::vector<log::Record> warnings;
  for (const auto& r : lines) {
    if (r.level == log::Level::Warn) warnings.push_back(r);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, c.target);
  EXPECT_EQ(warnings[0].message, c.warning);
  if (!c.digit.empty()) {
    ASSERT_EQ(warnings[0].fields.size(), 1u);
    EXPECT_EQ(warnings[0].fields[0].key, "digit");
    EXPECT_EQ(warnings[0].fields[0].value, c.digit);
  }
  EXPECT_EQ(lines.back().message, "Global shortcuts: Super+Alt+0..9 — switch character slot");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedChord,
    ::testing::Values(
        RefusalCase{{kCmdShift, Key::KeyY}, log::Level::Warn, "talvex_lib::bar_shortcut",
                    "Could not register global shortcut to open Talvex Bar: held by another program", ""},
        RefusalCase{{kCmdShift, Key::KeyH}, log::Level::Warn, "talvex_lib::bar_shortcut",
                    "Could not register force-hide shortcut: held by another program", ""},
        RefusalCase{{kCmdShift, Key::KeyV}, log::Level::Warn, "talvex_lib::bar_shortcut",
                    "Could not register shortcut (Super+Shift+V — toggle audio output): held by another "
                    "program",
                    ""},
        RefusalCase{{kCmdOpt, Key::Period}, log::Level::Warn, "talvex_lib::voice_hygiene",
                    "Could not register the stop-speech shortcut: held by another program", ""},
        RefusalCase{{kCmdOpt, Key::Digit4}, log::Level::Warn, "talvex_lib::bar_shortcut",
                    "Could not register character-slot shortcut: held by another program", "4"}));

TEST(GlobalShortcuts, DigitsAreTheMainRowNotTheKeypad) {
  Fixture f;
  register_global_shortcuts(*f.app, f.trust);
  f.service->setup(*f.app);  // binds the backend's events, as Ready would
  EXPECT_TRUE(f.backend->key_down(kCmdOpt, Key::Digit4));
  EXPECT_FALSE(f.backend->key_down(kCmdOpt, Key::Numpad4));
  EXPECT_FALSE(f.backend->key_down(kCmdOpt | kShift, Key::Digit4));  // modifiers must match exactly
}

TEST(GlobalShortcuts, WithoutTheServiceEveryRowWarnsAndNothingThrows) {
  auto app = test::build();
  platform::SimulatedAccessibility trust{true};
  log::Capture capture;
  register_global_shortcuts(*app, trust);
  int warnings = 0;
  for (const auto& r : registration_lines(capture)) warnings += r.level == log::Level::Warn;
  EXPECT_EQ(warnings, 16);
}

// The bar's handler behind the service on a running loop, with the
// speech-escape code registering Escape and its disarm waits held back.
struct LiveFixture {
  std::uint64_t now = 10'000;  // the elapsed clock, read on the main thread
  std::atomic<int> voice_stops{0};
  std::shared_ptr<platform::SimulatedShortcutBackend> backend = std::make_shared<platform::SimulatedShortcutBackend>();
  std::unique_ptr<runtime::App> app;
  std::unique_ptr<runtime::test::EventRecorder> recorder;
  std::thread loop;
  voice::HygieneState state;
  voice::EscapeKey key;
  std::vector<std::function<void()>> delayed;

  LiveFixture() {
    shell::BarShortcutHooks hooks;
    hooks.stop_voice_output = [this] { ++voice_stops; };
    hooks.elapsed_ms = [this] { return now; };
    auto service = std::make_shared<shell::GlobalShortcut>(shell::make_bar_shortcut_handler(hooks), backend);
    app = test::build(std::move(runtime::Builder().plugin(service)));
    recorder = std::make_unique<runtime::test::EventRecorder>(app->events());
    std::promise<void> ready;
    loop = std::thread([this, &ready] {
      app->run([&ready](runtime::App&, runtime::RunEvent& e) {
        if (e.kind == runtime::RunEventKind::Ready) ready.set_value();
      });
    });
    ready.get_future().wait();
    key = voice::app_escape_key(*app);
    key.elapsed_ms = [this] { return now; };
    key.after = [this](std::chrono::milliseconds, std::function<void()> work) { delayed.push_back(std::move(work)); };
    shell::last_stop_speech_ms = 0;
  }
  ~LiveFixture() {
    app->exit(0);
    loop.join();
    shell::last_stop_speech_ms = 0;
  }

  // A key press and release at elapsed time `at`; answers whether the
  // press reached the service. Waits until the handler has run.
  bool press(std::uint8_t mods, Key k, std::uint64_t at) {
    EXPECT_TRUE(app->run_on_main_thread_sync([&] { now = at; }).ok());
    const bool delivered = backend->key_down(mods, k);
    (void)backend->key_up(mods, k);
    EXPECT_TRUE(app->run_on_main_thread_sync([] {}).ok());
    return delivered;
  }
  void arm(bool armed, std::uint64_t at) {
    EXPECT_TRUE(app->run_on_main_thread_sync([&] { now = at; }).ok());
    voice::set_speech_escape_armed(state, key, armed);
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : recorder->all()) {
      if (e.name.starts_with("voice:") || e.name.starts_with("bar:")) out.push_back(e.name);
    }
    return out;
  }
};

TEST(GlobalShortcuts, EscapeInTheDisarmWindowCancelsTheJob) {
  LiveFixture f;
  platform::SimulatedAccessibility trust{true};
  register_global_shortcuts(*f.app, trust);
  f.arm(true, 10'000);
  ASSERT_TRUE(f.press(kCmdOpt, Key::Period, 10'000));
  EXPECT_EQ(shell::last_stop_speech_ms.load(), 10'000u);
  f.arm(false, 10'400);
  // Still registered until the disarm wait is over: a press 900 ms after
  // the first is the second press.
  ASSERT_TRUE(f.press(0, Key::Escape, 10'900));
  EXPECT_EQ(f.events(), (std::vector<std::string>{"voice:stop-speech", "voice:cancel-job"}));
  EXPECT_EQ(f.voice_stops, 2);

  ASSERT_EQ(f.delayed.size(), 1u);
  f.delayed[0]();
  EXPECT_FALSE(f.press(0, Key::Escape, 11'000)) << "unregistered after the wait";
  EXPECT_EQ(f.voice_stops, 2);
}

TEST(GlobalShortcuts, TheDisarmWaitCountsFromTheLatestPressOfEitherKey) {
  LiveFixture f;
  std::vector<std::chrono::milliseconds> waits;
  f.key.after = [&](std::chrono::milliseconds wait, std::function<void()>) { waits.push_back(wait); };
  f.arm(true, 10'000);
  ASSERT_TRUE(f.press(0, Key::Escape, 20'000));
  f.arm(false, 20'300);
  f.arm(false, 21'600);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1200), std::chrono::milliseconds(0)}));
}

}  // namespace
}  // namespace talvex::app
