#pragma once
// Hold-to-dictate: the chord watcher, the focus snapshot, the decision
// whether a field may receive dictated text (with the reasons it may not),
// and writing the text at the caret or by pasting with the clipboard
// restored.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/dictation_desktop.h"
#include "platform/input_simulation.h"
#include "voice/dictation_state.h"

namespace talvex::runtime {
class App;
class ServiceContext;
class Services;
}  // namespace talvex::runtime

namespace talvex::voice {

using FocusSnapshot = platform::FocusedElement;

struct PendingHold {
  FocusSnapshot snapshot;
  std::uint64_t session = 0;
  platform::UptimeInstant started_at;
};

enum class DictationRefusal {
  EmptyText, VoiceOver, NoFocusAtStart, NoFocusNow, SecureField, BlockedApp, OwnApp, FocusChanged, NotEditable,
};
std::string_view write_refusal_reason(DictationRefusal refusal);
std::string_view dictation_refusal_notice(DictationRefusal refusal);
std::string_view dictation_refusal_status(DictationRefusal refusal);

struct DictationInsertMode {
  enum class Kind { Paste, InsertAtCaret, Abort };
  Kind kind = Kind::Abort;
  DictationRefusal refusal = DictationRefusal::NotEditable;  // for Abort
  std::string debug_text() const;  // "Paste", "Abort(FocusChanged)"
  bool operator==(const DictationInsertMode&) const = default;
};

struct TargetPolicy {
  std::vector<std::string> blocklist;  // the built-in patterns, then the user's
  std::string own_bundle_id;
  bool voice_over = false;
};
TargetPolicy build_target_policy(DictationState& state, const std::string& own_bundle_id, bool voice_over);

bool bundle_matches_pattern(std::string_view bundle_id, const std::vector<std::string>& patterns);
bool is_secure_field(const FocusSnapshot& snapshot);
DictationInsertMode dictation_refusal_reason(const std::optional<FocusSnapshot>& start,
                                             const std::optional<FocusSnapshot>& current, const TargetPolicy& policy,
                                             std::string_view text);

// Lines and commas; trimmed; 1 to 64 characters; first of each ignoring
// case; at most 500.
std::vector<std::string> parse_term_list(std::string_view text);
// "ctrl-shift" or "control-shift", trimmed, any ASCII case.
bool chord_is_ctrl_shift(std::string_view chord);

// What dictation works through; `app_dictation_desktop` binds the
// application's (X11 keyboard and keys where there is a display).
struct DictationDesktop {
  std::shared_ptr<platform::KeyboardState> keyboard;
  std::shared_ptr<platform::Focus> focus;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::InputSimulatorFactory> keys;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<platform::Sleeper> sleeper;
  // Shows a status line in the overlay, or clears it.
  std::function<void(std::optional<std::string>)> overlay_status;
  // An event to the window "main" with its compact JSON payload.
  std::function<Status(const std::string& name, const std::string& payload)> emit_main;
  // Runs the work after the delay, on a runtime timer.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  runtime::Services* services = nullptr;
  std::string own_bundle_id;
};

// The overlay's status line, bound by the program once the overlay is there.
void set_overlay_status_sink(std::function<void(std::optional<std::string>)> sink);
DictationDesktop app_dictation_desktop(runtime::App& app);

// Shows the text and clears it 2.6 s later unless a newer session began.
void show_dictation_status(DictationState& state, const DictationDesktop& desktop, const std::string& text);

// The watcher's view of one tick.
struct WatcherInputs {
  bool enabled = false;
  bool ctrl_shift = false;
  std::uint64_t flags = 0;
  bool navigation_key_down = false;
  bool voice_over = false;
  // The keyboard has an Fn modifier. Without one (X11) the Fn+Control chord
  // is held as Control+Super.
  bool fn_key = true;
};

class DictationWatcher {
 public:
  DictationWatcher(DictationState& state, const DictationDesktop& desktop) : state_(state), desktop_(desktop) {}
  // One tick; false once the thread should end (disabled, chord up).
  bool tick(const WatcherInputs& in, platform::UptimeInstant now);
  // Reads the inputs as the thread does (the screen reader every 30th tick).
  WatcherInputs read_inputs();

 private:
  DictationState& state_;
  const DictationDesktop& desktop_;
  std::uint64_t ticks_ = 0;
  bool voice_over_ = false;
  std::optional<platform::UptimeInstant> press_start_;
  bool latched_ = false;
  std::optional<platform::UptimeInstant> session_start_;
};

// The "system-dictation" loop: a tick every 33 ms until the watcher ends.
void run_system_dictation(DictationState& state, const DictationDesktop& desktop, runtime::ServiceContext& service);

void configure_dictation(DictationState& state, const DictationDesktop& desktop, bool enabled,
                         std::string_view chord, std::string_view vocabulary, std::string_view blocklist);

struct DictationInsertResult {
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> notice;
  std::string text;
  std::string to_json() const;
};

DictationInsertResult dictation_insert_text(DictationState& state, const DictationDesktop& desktop,
                                            std::uint64_t session, std::string_view transcript,
                                            std::optional<std::string_view> language);
void dictation_cancel(DictationState& state, const DictationDesktop& desktop, std::uint64_t session,
                      const std::optional<std::string>& message);

}  // namespace talvex::voice
