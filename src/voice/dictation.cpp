#include "voice/dictation.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "dictation/cleanup.h"
#include "platform/atspi_focus.h"
#include "platform/desktop_windows.h"
#include "platform/key_names.h"
#include "runtime/app.h"
#include "runtime/app_platform.h"
#include "runtime/services.h"

namespace talvex::voice {
namespace {

using namespace std::chrono_literals;
namespace mod = platform::modifier_flag;

constexpr const char* kDictationTarget = "talvex_lib::features::dictation";
constexpr const char* kWatcherService = "system-dictation";
constexpr auto kTickPeriod = 33ms;
constexpr auto kPressDelay = 200ms;
constexpr auto kSessionLimit = 120s;
constexpr auto kStatusLife = 2600ms;
constexpr auto kHoldLife = 180s;  // whole seconds at most 179
constexpr std::uint64_t kPasteWaitMask = 0x9E0000;
constexpr auto kKeyWaitStep = 15ms;
constexpr auto kKeyWaitLimit = 700ms;
constexpr auto kCaretSettle = 40ms;
constexpr auto kRestoreDelay = 350ms;
constexpr std::uint64_t kValueLimit = 200'000;

constexpr std::array<std::string_view, 8> kBuiltinBlocked = {
    "com.1password.*", "com.agilebits.*",   "com.bitwarden.*", "com.apple.keychainaccess",
    "com.apple.Passwords", "org.keepassxc.*", "com.lastpass.*", "com.dashlane.*"};
constexpr std::array<std::string_view, 8> kEditableRoles = {"AXTextField", "AXTextArea", "AXComboBox",
                                                            "AXSearchField", "AXStaticText", "AXWebArea",
                                                            "AXGroup",     "AXScrollArea"};
constexpr std::array<std::uint16_t, 10> kNavigationKeys = {0x7B, 0x7C, 0x7D, 0x7E, 0x73, 0x77, 0x74, 0x79, 0x75, 0x47};

struct RefusalText {
  std::string_view wire, debug, notice, status;
};
constexpr std::array<RefusalText, 9> kRefusals = {{
    {"empty_text", "EmptyText", "Nothing was heard.", "Nothing heard"},
    {"voice_over", "VoiceOver", "VoiceOver is on, so Talvex did not type. Your words are on the clipboard.",
     "VoiceOver on - copied"},
    {"no_focus_at_start", "NoFocusAtStart", "No text field was focused. Your words are on the clipboard.",
     "No text field - copied"},
    {"no_focus_now", "NoFocusNow", "No text field was focused. Your words are on the clipboard.",
     "No text field - copied"},
    {"secure_field", "SecureField",
     "That is a password field, so Talvex did not type. Your words are on the clipboard.", "Password field - copied"},
    {"blocked_app", "BlockedApp", "Dictation is off in this app. Your words are on the clipboard.",
     "Dictation off here - copied"},
    {"own_app", "OwnApp", "Your words are on the clipboard.", "Copied"},
    {"focus_changed", "FocusChanged",
     "You switched fields, so Talvex did not type. Your words are on the clipboard.", "Field changed - copied"},
    {"not_editable", "NotEditable", "That is not a text field. Your words are on the clipboard.",
     "Not a text field - copied"},
}};

const RefusalText& text_of(DictationRefusal r) { return kRefusals[static_cast<std::size_t>(r)]; }

DictationInsertMode abort_with(DictationRefusal r) { return {DictationInsertMode::Kind::Abort, r}; }

std::mutex g_sink_mutex;
std::function<void(std::optional<std::string>)>& sink() {
  static auto* s = new std::function<void(std::optional<std::string>)>();
  return *s;
}

std::uint64_t current_session(DictationState& state) { return state.dictation.lock_ignoring_poison()->session; }

std::string json_object(std::initializer_list<std::pair<std::string_view, std::optional<std::string>>> members) {
  json::Writer w;
  w.begin_object();
  for (const auto& [key, value] : members) {
    w.key(key);
    if (value) {
      w.string(*value);
    } else {
      w.null();
    }
  }
  w.end_object();
  return w.take();
}

}  // namespace

std::string_view write_refusal_reason(DictationRefusal r) { return text_of(r).wire; }
std::string_view dictation_refusal_notice(DictationRefusal r) { return text_of(r).notice; }
std::string_view dictation_refusal_status(DictationRefusal r) { return text_of(r).status; }

std::string DictationInsertMode::debug_text() const {
  switch (kind) {
    case Kind::Paste: return "Paste";
    case Kind::InsertAtCaret: return "InsertAtCaret";
    case Kind::Abort: break;
  }
  return "Abort(" + std::string(text_of(refusal).debug) + ")";
}

TargetPolicy build_target_policy(DictationState& state, const std::string& own_bundle_id, bool voice_over) {
  TargetPolicy policy;
  policy.blocklist.assign(kBuiltinBlocked.begin(), kBuiltinBlocked.end());
  {
    auto d = state.dictation.lock_ignoring_poison();
    policy.blocklist.insert(policy.blocklist.end(), d->blocklist.begin(), d->blocklist.end());
  }
  policy.own_bundle_id = own_bundle_id;
  policy.voice_over = voice_over;
  return policy;
}

bool bundle_matches_pattern(std::string_view bundle_id, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    if (!p.empty() && p.back() == '*') return bundle_id.starts_with(std::string_view(p).substr(0, p.size() - 1));
    return bundle_id == p;
  });
}

bool is_secure_field(const FocusSnapshot& s) { return s.role == "AXSecureTextField" || s.subrole == "AXSecureTextField"; }

DictationInsertMode dictation_refusal_reason(const std::optional<FocusSnapshot>& start,
                                             const std::optional<FocusSnapshot>& current, const TargetPolicy& policy,
                                             std::string_view text) {
  using R = DictationRefusal;
  if (unicode::is_blank(text)) return abort_with(R::EmptyText);
  if (policy.voice_over) return abort_with(R::VoiceOver);
  if (!start) return abort_with(R::NoFocusAtStart);
  if (!current) return abort_with(R::NoFocusNow);
  if (is_secure_field(*start) || is_secure_field(*current)) return abort_with(R::SecureField);
  if (bundle_matches_pattern(start->bundle_id, policy.blocklist) ||
      bundle_matches_pattern(current->bundle_id, policy.blocklist)) {
    return abort_with(R::BlockedApp);
  }
  if (!policy.own_bundle_id.empty() && policy.own_bundle_id == current->bundle_id) return abort_with(R::OwnApp);
  if (start->bundle_id != current->bundle_id || start->pid != current->pid ||
      (start->element_hash != 0 && current->element_hash != 0 && start->element_hash != current->element_hash)) {
    return abort_with(R::FocusChanged);
  }
  if (current->selected_text_settable) return {DictationInsertMode::Kind::InsertAtCaret};
  if (current->value_settable) return {DictationInsertMode::Kind::Paste};
  if (std::find(kEditableRoles.begin(), kEditableRoles.end(), current->role) != kEditableRoles.end()) {
    return {DictationInsertMode::Kind::Paste};
  }
  return abort_with(R::NotEditable);
}

std::vector<std::string> parse_term_list(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  std::size_t start = 0;
  while (start <= text.size() && out.size() < 500) {
    std::size_t end = text.find_first_of(",\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = unicode::trim(text.substr(start, end - start));
    start = end + 1;
    const std::size_t length = unicode::scalar_count(piece);
    if (length == 0 || length > 64) continue;
    std::string folded;
    icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(folded);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    out.emplace_back(piece);
  }
  return out;
}

bool chord_is_ctrl_shift(std::string_view chord) {
  std::string lowered(unicode::trim(chord));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "ctrl-shift" || lowered == "control-shift";
}

void set_overlay_status_sink(std::function<void(std::optional<std::string>)> s) {
  std::lock_guard lock(g_sink_mutex);
  sink() = std::move(s);
}

DictationDesktop app_dictation_desktop(runtime::App& app) {
  static std::mutex made_mutex;
  static std::shared_ptr<platform::KeyboardState> keyboard;
  static std::shared_ptr<platform::InputSimulatorFactory> keys;
  static std::shared_ptr<platform::Focus> focus;
  {
    std::lock_guard lock(made_mutex);
    if (!focus) {
      platform::AtspiFocusOptions options;
      options.frontmost = platform::default_desktop_windows();
      options.own_bundle_id = app.context().identifier;
      focus = platform::make_atspi_focus(std::move(options));
      if (!focus) {
        log::warn(kDictationTarget, "dictation: the accessibility bus does not answer; no field counts as focused");
        // No accessibility bus: nothing counts as focused.
        auto none = std::make_shared<platform::SimulatedFocus>();
        none->set_trusted(false);
        focus = std::move(none);
      }
    }
    if (!keyboard) {
      keyboard = platform::make_x11_keyboard_state();
      if (keyboard) {
        keys = platform::make_xtest_factory();
      } else {
        keyboard = std::make_shared<platform::SimulatedKeyboardState>();
        keys = std::make_shared<platform::SimulatedInputFactory>(nullptr, nullptr);
      }
    }
  }
  DictationDesktop desktop;
  desktop.keyboard = keyboard;
  desktop.focus = focus;
  desktop.clipboard = runtime::app_clipboard(app);
  desktop.keys = keys;
  desktop.clock = std::make_shared<platform::SystemClock>();
  desktop.sleeper = std::make_shared<platform::SystemSleeper>();
  desktop.overlay_status = [](std::optional<std::string> text) {
    std::function<void(std::optional<std::string>)> s;
    {
      std::lock_guard lock(g_sink_mutex);
      s = sink();
    }
    if (s) s(std::move(text));
  };
  desktop.emit_main = [&app](const std::string& name, const std::string& payload) {
    return app.events().emit_raw(runtime::Event{name, payload, std::string("main")});
  };
  desktop.after = [&app](std::chrono::milliseconds delay, std::function<void()> work) {
    app.tasks().after(delay, std::move(work));
  };
  desktop.services = &app.services();
  desktop.own_bundle_id = app.context().identifier;
  return desktop;
}

void show_dictation_status(DictationState& state, const DictationDesktop& desktop, const std::string& text) {
  const std::uint64_t session = current_session(state);
  if (desktop.overlay_status) desktop.overlay_status(text);
  if (!desktop.after) return;
  desktop.after(kStatusLife, [&state, overlay = desktop.overlay_status, session] {
    if (current_session(state) == session && overlay) overlay(std::nullopt);
  });
}

WatcherInputs DictationWatcher::read_inputs() {
  WatcherInputs in;
  in.enabled = state_.enabled.load();
  in.ctrl_shift = state_.chord_is_ctrl_shift.load();
  in.flags = desktop_.keyboard ? desktop_.keyboard->modifier_flags().value_or(0) : 0;
  in.fn_key = !desktop_.keyboard || desktop_.keyboard->reports_fn();
  if (in.flags & mod::kFn) {
    for (std::uint16_t key : kNavigationKeys) {
      if (desktop_.keyboard->key_down(key).value_or(false)) {
        in.navigation_key_down = true;
        break;
      }
    }
  }
  if (ticks_ % 30 == 0 && desktop_.focus) voice_over_ = desktop_.focus->screen_reader_on();
  in.voice_over = voice_over_;
  return in;
}

bool DictationWatcher::tick(const WatcherInputs& in, platform::UptimeInstant now) {
  ++ticks_;
  const std::uint64_t f = in.flags;
  bool held = false;
  if (in.enabled) {
    if (in.ctrl_shift) {
      held = (f & mod::kControl) && (f & mod::kShift) && !(f & (mod::kFn | mod::kOption | mod::kCommand));
    } else if (in.fn_key) {
      held = (f & mod::kFn) && (f & mod::kControl) && !in.navigation_key_down && !(f & mod::kNumericPad) &&
             !(f & (mod::kShift | mod::kOption | mod::kCommand));
    } else {
      // No Fn here: Control and Super, the keys beside each other where Fn
      // and Control sit. Held alone they are no desktop's shortcut.
      held = (f & mod::kControl) && (f & mod::kCommand) && !(f & (mod::kFn | mod::kShift | mod::kOption));
    }
  }
  const auto emit_hold = [&](std::uint64_t session, bool down) {
    if (desktop_.emit_main) {
      (void)desktop_.emit_main("dictation://hold", "{\"down\":" + std::string(down ? "true" : "false") +
                                                       ",\"session\":" + std::to_string(session) + "}");
    }
  };
  if (held && !in.voice_over && !session_start_ && !latched_) {
    if (!press_start_) press_start_ = now;
    if (now - *press_start_ >= kPressDelay) {
      std::optional<FocusSnapshot> snapshot = desktop_.focus ? desktop_.focus->focused() : std::nullopt;
      const TargetPolicy policy = build_target_policy(state_, desktop_.own_bundle_id, false);
      const DictationInsertMode mode = dictation_refusal_reason(snapshot, snapshot, policy, "x");
      if (mode.kind == DictationInsertMode::Kind::Abort) {
        log::info(kDictationTarget, "dictation: chord refused, decision {}", mode.debug_text());
        if (desktop_.emit_main) {
          (void)desktop_.emit_main("dictation://refused",
                                   json_object({{"reason", std::string(write_refusal_reason(mode.refusal))},
                                                {"notice", std::string(dictation_refusal_notice(mode.refusal))}}));
        }
        show_dictation_status(state_, desktop_, std::string(dictation_refusal_status(mode.refusal)));
        latched_ = true;
      } else {
        std::uint64_t session = 0;
        {
          auto d = state_.dictation.lock_ignoring_poison();
          session = ++d->session;
          d->pending = std::make_shared<PendingHold>(PendingHold{*snapshot, session, now});
        }
        if (desktop_.overlay_status) desktop_.overlay_status("Dictating");
        emit_hold(session, true);
        session_start_ = now;
      }
    }
  }
  if (session_start_ && (!held || in.voice_over || now - *session_start_ >= kSessionLimit)) {
    const std::uint64_t session = current_session(state_);
    if (desktop_.overlay_status) desktop_.overlay_status("Writing");
    emit_hold(session, false);
    session_start_.reset();
  }
  if (!held) {
    press_start_.reset();
    latched_ = false;
    if (!in.enabled) return false;
  }
  return true;
}

void run_system_dictation(DictationState& state, const DictationDesktop& desktop, runtime::ServiceContext& service) {
  DictationWatcher watcher(state, desktop);
  while (service.wait_for(kTickPeriod)) {
    const WatcherInputs in = watcher.read_inputs();
    if (watcher.tick(in, desktop.clock->uptime())) continue;
    std::lock_guard lock(state.watcher_mutex);
    // An enable that came meanwhile keeps this watcher running.
    if (state.enabled.load()) continue;
    state.watcher_running.store(false);
    return;
  }
  std::lock_guard lock(state.watcher_mutex);
  state.watcher_running.store(false);
}

void configure_dictation(DictationState& state, const DictationDesktop& desktop, bool enabled,
                         std::string_view chord, std::string_view vocabulary, std::string_view blocklist) {
  {
    auto d = state.dictation.lock_ignoring_poison();
    d->vocabulary = parse_term_list(vocabulary);
    d->blocklist = parse_term_list(blocklist);
  }
  state.chord_is_ctrl_shift.store(chord_is_ctrl_shift(chord));
  // Said only when it changes: the pages configure again on every change of
  // any of the settings.
  if (state.enabled.exchange(enabled) != enabled) log::info(kDictationTarget, "dictation: {}", enabled ? "on" : "off");
  if (!enabled || !desktop.services) return;
  std::lock_guard lock(state.watcher_mutex);
  if (state.watcher_running.exchange(true)) return;
  auto loop = [&state, desktop](runtime::ServiceContext& service) { run_system_dictation(state, desktop, service); };
  auto started = desktop.services->start(kWatcherService, loop);
  if (!started.ok()) {
    // The last watcher has decided to end but its thread is still finishing.
    desktop.services->stop(kWatcherService, 1000ms);
    started = desktop.services->start(kWatcherService, loop);
  }
  if (!started.ok()) log::warn(kDictationTarget, "dictation: poller thread: {}", started.error());
}

std::string DictationInsertResult::to_json() const {
  return json_object({{"status", status}, {"reason", reason}, {"notice", notice}, {"text", text}});
}

namespace {

DictationInsertResult aborted(DictationRefusal r, std::string text) {
  return {"aborted", std::string(write_refusal_reason(r)), std::string(dictation_refusal_notice(r)), std::move(text)};
}

std::optional<std::string> value_text(platform::Focus& focus) {
  if (auto count = focus.character_count(); count && *count > kValueLimit) return std::nullopt;
  return focus.value();
}

bool insert_at_caret(const DictationDesktop& desktop, const std::string& text) {
  if (!desktop.focus || !desktop.focus->focused()) return false;
  const auto before = value_text(*desktop.focus);
  const Status set = desktop.focus->set_selected_text(text);
  desktop.sleeper->sleep(kCaretSettle);
  if (!set.ok()) return false;
  const auto after = value_text(*desktop.focus);
  return !(before && after && *before == *after);
}

// Control, "v", Control: the paste chord here.
std::optional<std::string> paste_keys(const DictationDesktop& desktop) {
  if (!desktop.keys) return "no keyboard simulator";
  auto simulator = desktop.keys->create();
  if (!simulator.ok()) return "keyboard simulator: " + simulator.error();
  using platform::SimButtonAction;
  using platform::SimKey;
  if (auto s = (*simulator)->key(SimKey::Control, SimButtonAction::Press); !s.ok()) return "meta press: " + s.error();
  const Status click = (*simulator)->key(SimKey::V, SimButtonAction::Click);
  const Status release = (*simulator)->key(SimKey::Control, SimButtonAction::Release);
  if (!click.ok()) return "v click: " + click.error();
  if (!release.ok()) return "meta release: " + release.error();
  return std::nullopt;
}

DictationInsertResult paste_via_clipboard(DictationState& state, const DictationDesktop& desktop,
                                          std::uint64_t session, const std::string& text) {
  const auto status_if_current = [&](const std::string& status) {
    if (current_session(state) == session) show_dictation_status(state, desktop, status);
  };
  const auto begun = desktop.clock->uptime();
  while (desktop.keyboard && (desktop.keyboard->modifier_flags().value_or(0) & kPasteWaitMask) &&
         desktop.clock->uptime() - begun < kKeyWaitLimit) {
    desktop.sleeper->sleep(kKeyWaitStep);
  }
  std::vector<platform::ClipboardItem> saved = desktop.clipboard->items().value_or({});
  auto count = desktop.clipboard->set_text(text);
  if (!count.ok()) {
    // The set cleared what was there: the user's clipboard goes back.
    if (!saved.empty()) (void)desktop.clipboard->write_items(saved);
    status_if_current("Could not paste");
    return aborted(DictationRefusal::NotEditable, text);
  }
  if (auto error = paste_keys(desktop)) {
    log::warn(kDictationTarget, "dictation: paste keys: {}", *error);
    status_if_current("Copied - press " + platform::chord_label(platform::kPasteChord));
    return aborted(DictationRefusal::NotEditable, text);
  }
  desktop.sleeper->sleep(kRestoreDelay);
  const auto now_count = desktop.clipboard->change_count();
  if (now_count.ok() && *now_count == *count) {
    Status restored = saved.empty() ? desktop.clipboard->clear() : desktop.clipboard->write_items(saved);
    if (!restored.ok()) log::info(kDictationTarget, "dictation: clipboard changed during the paste, not restored");
  } else {
    log::info(kDictationTarget, "dictation: clipboard changed during the paste, not restored");
  }
  status_if_current("Done");
  return {"pasted", std::nullopt, std::nullopt, text};
}

}  // namespace

DictationInsertResult dictation_insert_text(DictationState& state, const DictationDesktop& desktop,
                                            std::uint64_t session, std::string_view transcript,
                                            std::optional<std::string_view> language) {
  std::optional<FocusSnapshot> start;
  std::vector<std::string> vocabulary;
  {
    auto d = state.dictation.lock_ignoring_poison();
    if (d->pending && d->pending->session == session) {
      const auto held = desktop.clock->uptime() - d->pending->started_at;
      if (held < kHoldLife) start = d->pending->snapshot;
      d->pending.reset();
    }
    vocabulary = d->vocabulary;
  }
  const std::string cleaned = dictation::clean_transcript(transcript, language, vocabulary);
  const bool voice_over = desktop.focus && desktop.focus->screen_reader_on();
  const TargetPolicy policy = build_target_policy(state, desktop.own_bundle_id, voice_over);
  const std::optional<FocusSnapshot> current = desktop.focus ? desktop.focus->focused() : std::nullopt;
  const DictationInsertMode mode = dictation_refusal_reason(start, current, policy, cleaned);
  log::info(kDictationTarget, "dictation: {} chars, decision {}", unicode::scalar_count(cleaned), mode.debug_text());
  const bool is_current = current_session(state) == session;

  if (mode.kind == DictationInsertMode::Kind::Abort) {
    if (mode.refusal == DictationRefusal::EmptyText) {
      if (is_current) show_dictation_status(state, desktop, "Nothing heard");
      return {"empty", "empty_text", "Nothing was heard.", cleaned};
    }
    {
      std::lock_guard one_at_a_time(state.insert_mutex);
      if (!desktop.clipboard->set_text(cleaned).ok()) {
        log::warn(kDictationTarget, "dictation: could not copy the text after an abort");
      }
    }
    if (is_current) show_dictation_status(state, desktop, std::string(dictation_refusal_status(mode.refusal)));
    return aborted(mode.refusal, cleaned);
  }
  std::lock_guard one_at_a_time(state.insert_mutex);
  if (mode.kind == DictationInsertMode::Kind::InsertAtCaret && insert_at_caret(desktop, cleaned)) {
    if (current_session(state) == session) show_dictation_status(state, desktop, "Done");
    return {"inserted", std::nullopt, std::nullopt, cleaned};
  }
  return paste_via_clipboard(state, desktop, session, cleaned);
}

void dictation_cancel(DictationState& state, const DictationDesktop& desktop, std::uint64_t session,
                      const std::optional<std::string>& message) {
  {
    auto d = state.dictation.lock_ignoring_poison();
    if (d->pending && d->pending->session == session) d->pending.reset();
  }
  if (message && !unicode::is_blank(*message)) {
    show_dictation_status(state, desktop, std::string(unicode::first_scalars(*message, 60)));
    return;
  }
  if (current_session(state) == session && desktop.overlay_status) desktop.overlay_status(std::nullopt);
}

}  // namespace talvex::voice
