#pragma once
// Take-back: the record of agent control (idle, driving, paused). Every
// agent action passes its gate; a watcher pauses control as soon as the
// person uses the mouse or keyboard while the agent drives, and returns to
// idle after a quiet spell. Changes go out as events, in the order they
// happen, to the stop-shortcut hook and then to the emit hook, never while
// the record's lock is held.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/poison_lock.h"
#include "common/result.h"
#include "overlay/geometry.h"
#include "overlay/windows.h"

namespace talvex::overlay {

struct InputSnapshot {
  std::optional<Point> pointer;  // top-left global points; absent without a fresh event
  InputCounters counters;
};

struct TakebackEvent {
  std::string state;  // "driving", "paused", "idle", "resumed"
  std::optional<std::string> reason;
  std::optional<std::string> message;
  bool can_resume = false;
  std::uint64_t at_ms = 0;
  friend bool operator==(const TakebackEvent&, const TakebackEvent&) = default;
};

// {state, reason, message, canResume, atMs}
nlohmann::ordered_json to_json(const TakebackEvent& event);

inline constexpr std::uint64_t kTakebackGraceMs = 150;
inline constexpr std::uint64_t kTakebackIdleMs = 20'000;
inline constexpr double kTakebackPointerThreshold = 6;
inline constexpr const char* kTakenOverMessage = "You took over - resume?";
inline constexpr const char* kPausedRefusal =
    "the person took over the mouse and keyboard - agent control is paused until they resume";

class Takeback {
 public:
  struct Ports {
    std::function<InputSnapshot()> snapshot;
    std::function<std::uint64_t()> now_ms;  // wall clock, ms since the epoch
  };
  using EmitHook = std::function<void(const TakebackEvent&)>;
  using ShortcutHook = std::function<void(bool active)>;

  explicit Takeback(Ports ports);

  // The gate: nothing to go on, or the refusal.
  Status check();
  // The end of an action that passed the gate, failed or not.
  void action_done();
  std::string state_name();
  void resume();
  void pause(const std::string& reason);
  // One pass of the watcher.
  void watch_tick();

  void install_hooks(EmitHook emit, ShortcutHook shortcut);
  // Starts the watcher (which calls watch_tick every 40 ms); asked once, on
  // the first gate after it is set. A failure is not retried.
  void set_watch_starter(std::function<void()> start);

 private:
  enum class State { Idle, Driving, Paused };
  struct Record {
    State state = State::Idle;
    std::optional<Point> anchor;
    InputCounters baseline;
    std::uint64_t grace_until_ms = 0;
    std::uint64_t last_action_ms = 0;
    std::uint32_t in_flight = 0;
    EmitHook emit;
    ShortcutHook shortcut;
    std::deque<TakebackEvent> queue;
    bool delivering = false;
    bool watch_asked = false;
    std::function<void()> start_watch;
  };
  using Guard = PoisonLock<Record>::Guard;

  // Takes over after a holder that failed: the record is used as it is.
  Guard lock();
  static std::optional<std::string> detect(const Record& record, std::uint64_t now, const InputSnapshot& snapshot);
  static void pause_locked(Record& record, const std::string& reason, std::uint64_t now);
  // Hands queued events to the hooks outside the lock; one deliverer at a time.
  void deliver();

  Ports ports_;
  PoisonLock<Record> record_;
};

}  // namespace talvex::overlay
