#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "runtime/services.h"
#include "platform/input_simulation.h"
#include "support/xvfb.h"
#include "voice/dictation.h"

namespace talvex::voice {
namespace {

using namespace std::chrono_literals;
namespace mod = platform::modifier_flag;
using Kind = DictationInsertMode::Kind;
using R = DictationRefusal;

FocusSnapshot field(std::string bundle = "com.example.editor", std::uint64_t hash = 7) {
  FocusSnapshot s;
  s.pid = 42;
  s.bundle_id = std::move(bundle);
  s.role = "AXTextField";
  s.element_hash = hash;
  s.selected_text_settable = true;
  return s;
}

TEST(DictationDecision, RefusalsInTheirOrder) {
  TargetPolicy policy{{"com.1password.*", "com.apple.Passwords"}, "com.quentar.talvex", false};
  auto with = [](auto change) {
    FocusSnapshot s = field();
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    std::optional<FocusSnapshot> start, current;
    bool voice_over;
    const char* text;
    DictationInsertMode expected;
  };
  const Case cases[] = {
      {"blank text first", std::nullopt, std::nullopt, true, " \t", {Kind::Abort, R::EmptyText}},
      {"voice over", field(), field(), true, "hi", {Kind::Abort, R::VoiceOver}},
      {"no start", std::nullopt, field(), false, "hi", {Kind::Abort, R::NoFocusAtStart}},
      {"no current", field(), std::nullopt, false, "hi", {Kind::Abort, R::NoFocusNow}},
      {"secure subrole", field(), with([](auto& s) { s.subrole = "AXSecureTextField"; }), false, "hi",
       {Kind::Abort, R::SecureField}},
      {"blocked prefix", field("com.1password.mac"), field("com.1password.mac"), false, "hi",
       {Kind::Abort, R::BlockedApp}},
      {"exact pattern only", field("com.apple.Passwords.x"), field("com.apple.Passwords.x"), false, "hi",
       {Kind::InsertAtCaret}},
      {"own app", field("com.quentar.talvex"), field("com.quentar.talvex"), false, "hi", {Kind::Abort, R::OwnApp}},
      {"other element", field(), field("com.example.editor", 8), false, "hi", {Kind::Abort, R::FocusChanged}},
      {"zero hash not compared", field("com.example.editor", 0), field("com.example.editor", 8), false, "hi",
       {Kind::InsertAtCaret}},
      {"other pid", field(), with([](auto& s) { s.pid = 43; }), false, "hi", {Kind::Abort, R::FocusChanged}},
      {"value settable", field(), with([](auto& s) { s.selected_text_settable = false; s.value_settable = true; }),
       false, "hi", {Kind::Paste}},
      {"web area", field(), with([](auto& s) { s.selected_text_settable = false; s.role = "AXWebArea"; }), false, "hi",
       {Kind::Paste}},
      {"not editable", field(), with([](auto& s) { s.selected_text_settable = false; s.role = "AXButton"; }), false,
       "hi", {Kind::Abort, R::NotEditable}},
  };
  for (const Case& c : cases) {
    TargetPolicy p = policy;
    p.voice_over = c.voice_over;
    EXPECT_EQ(dictation_refusal_reason(c.start, c.current, p, c.text), c.expected) << c.name;
  }
  EXPECT_TRUE(bundle_matches_pattern("", {"*"}));
  EXPECT_TRUE(bundle_matches_pattern("", {""}));
  EXPECT_FALSE(bundle_matches_pattern("a", {""}));
  EXPECT_EQ((DictationInsertMode{Kind::Abort, R::FocusChanged}.debug_text()), "Abort(FocusChanged)");
}

TEST(DictationTerms, ListsAndChords) {
  const auto one = parse_term_list(" com.Foo.* ,\ncom.foo.*\n  COM.FOO.*  , , bar");
  EXPECT_EQ(one, (std::vector<std::string>{"com.Foo.*", "bar"}));
  EXPECT_FALSE(bundle_matches_pattern("COM.FOO.APP", one));
  EXPECT_EQ(parse_term_list("\xC3\x84rger,\xC3\xA4rger"), (std::vector<std::string>{"\xC3\x84rger"}));

  std::string many;
  for (int i = 0; i < 600; ++i) many += "term" + std::to_string(i) + "\n";
  many = std::string(65, 'x') + "\n" + std::string(64, 'y') + "\n" + many;
  const auto terms = parse_term_list(many);
  ASSERT_EQ(terms.size(), 500u);
  EXPECT_EQ(terms.front(), std::string(64, 'y'));
  EXPECT_EQ(terms.back(), "term498");

  for (const char* yes : {"  Control-Shift ", "ctrl-shift", "CTRL-SHIFT"}) EXPECT_TRUE(chord_is_ctrl_shift(yes)) << yes;
  for (const char* no : {"ctrl+shift", "fn", ""}) EXPECT_FALSE(chord_is_ctrl_shift(no)) << no;
}

// A desktop of simulated parts whose events, statuses and timers are kept.
struct DictationFixture : ::testing::Test {
  DictationFixture() {
    desktop.keyboard = keyboard;
    desktop.focus = focus;
    desktop.clipboard = clipboard;
    desktop.keys = keys;
    desktop.clock = clock;
    desktop.sleeper = sleeper;
    desktop.overlay_status = [this](std::optional<std::string> text) {
      std::lock_guard lock(mutex);
      statuses.push_back(text.value_or("<clear>"));
    };
    desktop.emit_main = [this](const std::string& name, const std::string& payload) -> Status {
      std::lock_guard lock(mutex);
      events.push_back(name + " " + payload);
      return {};
    };
    desktop.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      std::lock_guard lock(mutex);
      timers.emplace_back(delay, std::move(work));
    };
    desktop.own_bundle_id = "com.quentar.talvex";
    focus->set_focused(field());
    focus->set_value("");
  }
  void run_timers() {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
    {
      std::lock_guard lock(mutex);
      due.swap(timers);
    }
    for (auto& [delay, work] : due) work();
  }
  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::vector<std::string> take_statuses() {
    std::lock_guard lock(mutex);
    return std::exchange(statuses, {});
  }
  // Opens a session the way the watcher does.
  std::uint64_t hold() {
    auto d = state.dictation.lock_ignoring_poison();
    d->pending = std::make_shared<PendingHold>(PendingHold{*focus->focused(), ++d->session, clock->uptime()});
    return d->session;
  }
  DictationInsertResult insert(std::uint64_t session, const char* text, const char* language = "en") {
    return dictation_insert_text(state, desktop, session, text, language);
  }

  DictationState state;
  std::shared_ptr<platform::SimulatedKeyboardState> keyboard = std::make_shared<platform::SimulatedKeyboardState>();
  std::shared_ptr<platform::SimulatedFocus> focus = std::make_shared<platform::SimulatedFocus>();
  std::shared_ptr<platform::SimulatedClipboard> clipboard = std::make_shared<platform::SimulatedClipboard>();
  std::shared_ptr<platform::SimulatedInputFactory> keys = std::make_shared<platform::SimulatedInputFactory>(nullptr, nullptr);
  std::shared_ptr<platform::SimulatedClock> clock = std::make_shared<platform::SimulatedClock>();
  std::shared_ptr<platform::SimulatedSleeper> sleeper =
      std::make_shared<platform::SimulatedSleeper>([this](std::chrono::milliseconds d) { clock->advance(d); });
  DictationDesktop desktop;
  std::mutex mutex;
  std::vector<std::string> events, statuses;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
};

TEST_F(DictationFixture, TheWatcherOpensAndClosesSessions) {
  DictationWatcher watcher(state, desktop);
  auto t = clock->uptime();
  const WatcherInputs fn_ctrl{true, false, mod::kFn | mod::kControl, false, false};
  const WatcherInputs up{true, false, 0, false, false};
  struct Step {
    WatcherInputs in;
    std::chrono::milliseconds at;
    std::vector<std::string> events;
  };
  const Step steps[] = {
      {fn_ctrl, 0ms, {}},
      {fn_ctrl, 150ms, {}},
      {up, 180ms, {}},  // released before 200 ms: nothing
      {fn_ctrl, 200ms, {}},
      {fn_ctrl, 450ms, {R"(dictation://hold {"down":true,"session":1})"}},
      {{true, false, mod::kFn | mod::kControl | mod::kShift, false, false}, 500ms,
       {R"(dictation://hold {"down":false,"session":1})"}},
      {{true, false, mod::kFn | mod::kControl, true, false}, 800ms, {}},  // Fn from an arrow key
      {{true, true, mod::kControl | mod::kShift | mod::kCapsLock, false, false}, 900ms, {}},
      {{true, true, mod::kControl | mod::kShift | mod::kCapsLock, false, false}, 1100ms,
       {R"(dictation://hold {"down":true,"session":2})"}},
      {{true, true, mod::kControl | mod::kShift, false, false}, 121100ms,
       {R"(dictation://hold {"down":false,"session":2})"}},
      {{true, true, mod::kControl | mod::kShift, false, false}, 121133ms,
       {R"(dictation://hold {"down":true,"session":3})"}},
      {{true, true, mod::kControl | mod::kShift, false, true}, 121166ms,
       {R"(dictation://hold {"down":false,"session":3})"}},
      {{true, true, mod::kControl | mod::kShift, false, true}, 121500ms, {}},  // pressing under VoiceOver: nothing
  };
  for (const Step& step : steps) {
    EXPECT_TRUE(watcher.tick(step.in, t + step.at));
    EXPECT_EQ(take_events(), step.events) << "at " << step.at.count();
  }
  EXPECT_EQ(take_statuses(), (std::vector<std::string>{"Dictating", "Writing", "Dictating", "Writing", "Dictating",
                                                       "Writing"}));
  EXPECT_EQ(state.dictation.lock_ignoring_poison()->pending->session, 3u);
  // Disabled while held: not the chord any more, and the thread ends.
  EXPECT_FALSE(watcher.tick({false, true, mod::kControl | mod::kShift, false, false}, t + 122s));
}

TEST_F(DictationFixture, WhichModifiersHoldTheChord) {
  const std::uint64_t ctrl_super = mod::kControl | mod::kCommand;
  const struct {
    const char* what;
    bool keyboard_has_fn;
    const char* chord;
    std::uint64_t flags;
    bool opens;
  } cases[] = {
      {"Fn+Control", true, "fn", mod::kFn | mod::kControl, true},
      {"Control+Super is not Fn+Control where Fn exists", true, "fn", ctrl_super, false},
      {"no Fn: Control+Super", false, "fn", ctrl_super, true},
      {"no Fn: any other chord name is the Fn chord", false, "", ctrl_super, true},
      {"no Fn: Caps Lock does not matter", false, "fn", ctrl_super | mod::kCapsLock, true},
      {"no Fn: Control alone", false, "fn", mod::kControl, false},
      {"no Fn: Super alone", false, "fn", mod::kCommand, false},
      {"no Fn: with Shift", false, "fn", ctrl_super | mod::kShift, false},
      {"no Fn: with Alt", false, "fn", ctrl_super | mod::kOption, false},
      {"no Fn: Control+Shift is still its own chord", false, "Control-Shift", mod::kControl | mod::kShift, true},
      {"no Fn: Control+Super is not Control+Shift", false, "ctrl-shift", ctrl_super, false},
  };
  for (const auto& c : cases) {
    keyboard->set_reports_fn(c.keyboard_has_fn);
    keyboard->set_flags(c.flags);
    configure_dictation(state, desktop, true, c.chord, "", "");
    DictationWatcher watcher(state, desktop);
    const auto t = clock->uptime();
    watcher.tick(watcher.read_inputs(), t);
    watcher.tick(watcher.read_inputs(), t + 250ms);
    const auto events = take_events();
    EXPECT_EQ(!events.empty() && events.front().starts_with("dictation://hold {\"down\":true"), c.opens) << c.what;
    watcher.tick({true, false, 0, false, false}, t + 300ms);
    (void)take_events();
  }
}

TEST_F(DictationFixture, OnX11ControlAndSuperHoldTheDefaultChord) {
  testing::Xvfb server;
  if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
  // The keyboard's connection goes before the server does.
  struct Release {
    DictationDesktop& desktop;
    ~Release() { desktop.keyboard.reset(); }
  } release{desktop};
  desktop.keyboard = platform::make_x11_keyboard_state(server.display());
  ASSERT_NE(desktop.keyboard, nullptr);
  EXPECT_FALSE(desktop.keyboard->reports_fn());
  auto simulator = platform::make_xtest_factory(server.display())->create();
  ASSERT_TRUE(simulator.ok()) << simulator.error();
  using platform::SimButtonAction;
  using platform::SimKey;
  ASSERT_TRUE((*simulator)->key(SimKey::Control, SimButtonAction::Press).ok());
  ASSERT_TRUE((*simulator)->key(SimKey::Command, SimButtonAction::Press).ok());

  configure_dictation(state, desktop, true, "fn-control", "", "");
  DictationWatcher watcher(state, desktop);
  const auto t = clock->uptime();
  watcher.tick(watcher.read_inputs(), t);
  watcher.tick(watcher.read_inputs(), t + 250ms);
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"(dictation://hold {"down":true,"session":1})"}));

  ASSERT_TRUE((*simulator)->key(SimKey::Command, SimButtonAction::Release).ok());
  watcher.tick(watcher.read_inputs(), t + 300ms);
  EXPECT_EQ(take_events(), (std::vector<std::string>{R"(dictation://hold {"down":false,"session":1})"}));
  ASSERT_TRUE((*simulator)->key(SimKey::Control, SimButtonAction::Release).ok());
}

TEST_F(DictationFixture, ARefusedHoldIsLatchedUntilReleased) {
  FocusSnapshot secure = field();
  secure.role = "AXSecureTextField";
  focus->set_focused(secure);
  DictationWatcher watcher(state, desktop);
  const auto t = clock->uptime();
  const WatcherInputs held{true, false, mod::kFn | mod::kControl, false, false};
  for (auto at : {0ms, 250ms, 300ms, 5000ms}) watcher.tick(held, t + at);
  const std::string refused =
      R"(dictation://refused {"reason":"secure_field","notice":"That is a password field, so Talvex did not type. Your words are on the clipboard."})";
  EXPECT_EQ(take_events(), (std::vector<std::string>{refused}));
  watcher.tick({true, false, 0, false, false}, t + 5100ms);
  for (auto at : {5200ms, 5450ms}) watcher.tick(held, t + at);
  EXPECT_EQ(take_events(), (std::vector<std::string>{refused}));
  EXPECT_EQ(take_statuses(), (std::vector<std::string>{"Password field - copied", "Password field - copied"}));
  EXPECT_EQ(state.dictation.lock_ignoring_poison()->session, 0u);
  run_timers();
  EXPECT_EQ(take_statuses(), (std::vector<std::string>{"<clear>", "<clear>"}));
}

TEST_F(DictationFixture, InsertOutcomes) {
  log::Capture logs;
  const std::uint64_t s = hold();
  auto r = insert(s, "Um, hello there");
  EXPECT_EQ(r.to_json(), R"({"status":"inserted","reason":null,"notice":null,"text":"Hello there"})");
  EXPECT_EQ(focus->value(), "Hello there");
  EXPECT_TRUE(logs.contains("dictation: 11 chars, decision InsertAtCaret"));
  EXPECT_EQ(take_statuses(), (std::vector<std::string>{"Done"}));

  // The same session again: its hold is gone.
  r = insert(s, "more");
  EXPECT_EQ(r.status, "aborted");
  EXPECT_EQ(r.reason, "no_focus_at_start");
  EXPECT_EQ(clipboard->text(), "more");

  EXPECT_EQ(insert(hold(), "uh").to_json(), R"({"status":"empty","reason":"empty_text","notice":"Nothing was heard.","text":""})");

  const std::uint64_t moved = hold();
  focus->set_focused(field("com.example.editor", 99));
  r = insert(moved, "hello");
  EXPECT_EQ(r.reason, "focus_changed");
  EXPECT_EQ(clipboard->text(), "hello");

  focus->set_focused(field());
  focus->set_screen_reader(true);
  EXPECT_EQ(insert(hold(), "hello").reason, "voice_over");
}

TEST_F(DictationFixture, HoldsOfOtherSessionsAndOldHolds) {
  const std::uint64_t three = hold();
  const std::uint64_t four = hold();
  (void)take_statuses();
  auto r = insert(three, "late");
  EXPECT_EQ(r.reason, "no_focus_at_start");
  EXPECT_TRUE(take_statuses().empty()) << "session 3 is not current";
  EXPECT_EQ(state.dictation.lock_ignoring_poison()->pending->session, four);

  clock->advance(179s + 999ms);
  EXPECT_EQ(insert(four, "just in time").status, "inserted");
  const std::uint64_t five = hold();
  clock->advance(180s);
  EXPECT_EQ(insert(five, "too late").reason, "no_focus_at_start");
  EXPECT_EQ(state.dictation.lock_ignoring_poison()->pending, nullptr);
}

TEST_F(DictationFixture, APasteRestoresTheClipboardUnlessItChanged) {
  log::Capture logs;
  focus->ignore_writes(true);
  const std::vector<platform::ClipboardItem> theirs = {{{"text/html", "<b>x</b>"}, {"UTF8_STRING", "x"}}};
  clipboard->external_write(theirs);
  // The chord is still held: the paste waits 700 ms for it, then goes on.
  keyboard->set_flags(mod::kControl | mod::kFn);
  auto begun = clock->uptime();
  auto r = insert(hold(), "hello there");
  EXPECT_EQ(r.status, "pasted");
  EXPECT_EQ(clipboard->contents(), theirs);
  EXPECT_EQ(keys->log(), (std::vector<std::string>{"create", "key control press", "key v click",
                                                   "key control release", "drop"}));
  EXPECT_GE(clock->uptime() - begun, 700ms + 350ms);
  EXPECT_LT(clock->uptime() - begun, 700ms + 350ms + 40ms + 15ms);

  // Someone copies during the 350 ms: their copy stays.
  keyboard->set_flags(0);
  sleeper->on_sleep([this](std::chrono::milliseconds d) {
    clock->advance(d);
    if (d == 350ms) clipboard->external_write({{{"UTF8_STRING", "new"}}});
  });
  EXPECT_EQ(insert(hold(), "again").status, "pasted");
  EXPECT_EQ(clipboard->text(), "new");
  EXPECT_TRUE(logs.contains("dictation: clipboard changed during the paste, not restored"));
}

TEST_F(DictationFixture, PasteFailures) {
  log::Capture logs;
  focus->ignore_writes(true);
  const std::vector<platform::ClipboardItem> theirs = {{{"UTF8_STRING", "mine"}}};
  clipboard->external_write(theirs);
  clipboard->set_failure(platform::SimulatedClipboard::Op::SetText, "refused");
  auto r = insert(hold(), "hello");
  EXPECT_EQ(r.to_json(), R"({"status":"aborted","reason":"not_editable","notice":"That is not a text field. Your words are on the clipboard.","text":"hello"})");
  EXPECT_EQ(clipboard->contents(), theirs) << "the failed set does not lose the user's clipboard";
  EXPECT_EQ(take_statuses().back(), "Could not paste");

  clipboard->set_failure(platform::SimulatedClipboard::Op::SetText, std::nullopt);
  keys->fail_call("key v", "no keyboard");
  r = insert(hold(), "hello");
  EXPECT_EQ(r.status, "aborted");
  EXPECT_EQ(clipboard->text(), "hello");
  EXPECT_TRUE(logs.contains("dictation: paste keys: v click: no keyboard"));
  EXPECT_EQ(take_statuses().back(), "Copied - press Ctrl+V");
}

TEST_F(DictationFixture, CancelShowsTheMessageOrClearsTheStatus) {
  const std::uint64_t s = hold();
  dictation_cancel(state, desktop, s, std::string(100, 'a'));
  EXPECT_EQ(take_statuses(), (std::vector<std::string>{std::string(60, 'a')}));
  EXPECT_EQ(state.dictation.lock_ignoring_poison()->pending, nullptr);
  dictation_cancel(state, desktop, s, std::string("   "));
  dictation_cancel(state, desktop, s, std::nullopt);
  dictation_cancel(state, desktop, s - 1, std::nullopt);
  EXPECT_EQ(take_statuses(), (std::vector<std::string>{"<clear>", "<clear>"}));
}

TEST_F(DictationFixture, ConfigureStartsOneWatcherAndDisablingEndsIt) {
  runtime::Services services;
  desktop.services = &services;
  configure_dictation(state, desktop, true, "ctrl-shift", "a,b", "com.x.*");
  EXPECT_TRUE(state.chord_is_ctrl_shift.load());
  EXPECT_EQ(state.dictation.lock_ignoring_poison()->blocklist, (std::vector<std::string>{"com.x.*"}));
  EXPECT_TRUE(services.running("system-dictation"));
  configure_dictation(state, desktop, false, "", "", "");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (state.watcher_running.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(state.watcher_running.load());
  // Enabling again, even as the old thread is finishing, gives a watcher.
  configure_dictation(state, desktop, true, "", "", "");
  EXPECT_TRUE(services.running("system-dictation"));
  EXPECT_TRUE(state.watcher_running.load());
  services.stop_all(2s);
}

}  // namespace
}  // namespace talvex::voice
