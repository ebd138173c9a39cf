#include "app/bar_shortcuts.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_app.h"
#include "common/log.h"
#include "platform/global_shortcut.h"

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
  std::shared_ptr<platform::GlobalShortcut> service =
      std::make_shared<platform::GlobalShortcut>([](runtime::App&, const platform::Shortcut&, platform::ShortcutState) {},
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
      "Global shortcut: ⌘⇧Y (macOS) / Ctrl+Shift+Y — open Talvex Bar",
      "Global shortcut: ⌘⇧H (macOS) / Ctrl+Shift+H — force-hide Talvex Bar",
      "Global shortcut: ⌘⇧M (macOS) / Ctrl+Shift+M — toggle microphone",
      "Global shortcut: ⌘⇧V (macOS) / Ctrl+Shift+V — toggle audio output",
      "Global shortcut: ⌘⇧E (macOS) / Ctrl+Shift+E — toggle Eye agent",
      "Global shortcut: Cmd+Option+. (macOS) / Ctrl+Alt+. - stop speech (twice: cancel the job)",
  };
  for (int d = 0; d <= 9; ++d) expected.push_back("Registered character-slot shortcut");
  expected.push_back("Global shortcuts: ⌘⌥0..9 (macOS) / Ctrl+Alt+0..9 — switch character slot");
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
  EXPECT_EQ(lines.back().message, "Global shortcuts: ⌘⌥0..9 (macOS) / Ctrl+Alt+0..9 — switch character slot");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedChord,
    ::testing::Values(
        RefusalCase{{kCmdShift, Key::KeyY}, log::Level::Warn, "talvex_lib::bar_shortcut",
                    "Could not register global shortcut to open Talvex Bar: held by another program", ""},
        RefusalCase{{kCmdShift, Key::KeyH}, log::Level::Warn, "talvex_lib::bar_shortcut",
                    "Could not register force-hide shortcut: held by another program", ""},
        RefusalCase{{kCmdShift, Key::KeyV}, log::Level::Warn, "talvex_lib::bar_shortcut",
                    "Could not register shortcut (⌘⇧V (macOS) / Ctrl+Shift+V — toggle audio output): held by another "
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

}  // namespace
}  // namespace talvex::app
