#include "overlay/takeback.h"

#include <cmath>

namespace talvex::overlay {

nlohmann::ordered_json to_json(const TakebackEvent& event) {
  nlohmann::ordered_json out;
  out["state"] = event.state;
  out["reason"] = event.reason ? nlohmann::ordered_json(*event.reason) : nlohmann::ordered_json(nullptr);
  out["message"] = event.message ? nlohmann::ordered_json(*event.message) : nlohmann::ordered_json(nullptr);
  out["canResume"] = event.can_resume;
  out["atMs"] = event.at_ms;
  return out;
}

Takeback::Takeback(Ports ports) : ports_(std::move(ports)) {}

Takeback::Guard Takeback::lock() { return record_.lock_ignoring_poison(); }

std::optional<std::string> Takeback::detect(const Record& r, std::uint64_t now, const InputSnapshot& snapshot) {
  if (r.in_flight != 0 || now < r.grace_until_ms) return std::nullopt;
  if (r.anchor && snapshot.pointer &&
      std::hypot(snapshot.pointer->x - r.anchor->x, snapshot.pointer->y - r.anchor->y) > kTakebackPointerThreshold) {
    return "mouse";
  }
  const InputCounters& b = r.baseline;
  const InputCounters& c = snapshot.counters;
  if (c.left_mouse_down != b.left_mouse_down || c.right_mouse_down != b.right_mouse_down ||
      c.other_mouse_down != b.other_mouse_down) {
    return "click";
  }
  if (c.key_down != b.key_down) return "key";
  if (c.scroll_wheel != b.scroll_wheel) return "scroll";
  return std::nullopt;
}

void Takeback::pause_locked(Record& r, const std::string& reason, std::uint64_t now) {
  r.state = State::Paused;
  r.queue.push_back({"paused", reason, kTakenOverMessage, true, now});
}

Status Takeback::check() {
  std::function<void()> start_watch;
  {
    auto r = lock();
    if (!r->watch_asked && r->start_watch) {
      r->watch_asked = true;
      start_watch = r->start_watch;
    }
  }
  if (start_watch) start_watch();

  const InputSnapshot snapshot = ports_.snapshot();
  Status outcome;
  {
    auto r = lock();
    const std::uint64_t now = ports_.now_ms();
    switch (r->state) {
      case State::Driving:
        if (auto reason = detect(*r, now, snapshot)) {
          pause_locked(*r, *reason, now);
          outcome = fail("the person took over the mouse and keyboard (" + *reason +
                         ") - agent control is paused until they resume");
        } else {
          ++r->in_flight;
        }
        break;
      case State::Paused:
        outcome = fail(kPausedRefusal);
        break;
      case State::Idle:
        ++r->in_flight;
        r->state = State::Driving;
        r->baseline = snapshot.counters;
        r->anchor = snapshot.pointer;
        r->queue.push_back({"driving", std::nullopt, std::nullopt, false, now});
        break;
    }
  }
  deliver();
  return outcome;
}

void Takeback::action_done() {
  const InputSnapshot snapshot = ports_.snapshot();
  auto r = lock();
  const std::uint64_t now = ports_.now_ms();
  if (r->in_flight > 0) --r->in_flight;
  r->grace_until_ms = now + kTakebackGraceMs;
  r->last_action_ms = now;
  r->baseline = snapshot.counters;
  r->anchor = snapshot.pointer;
}

std::string Takeback::state_name() {
  auto r = lock();
  switch (r->state) {
    case State::Idle: return "idle";
    case State::Driving: return "driving";
    case State::Paused: return "paused";
  }
  return "idle";
}

void Takeback::resume() {
  const InputSnapshot snapshot = ports_.snapshot();
  {
    auto r = lock();
    const std::uint64_t now = ports_.now_ms();
    if (r->state != State::Paused) return;
    r->state = State::Driving;
    r->baseline = snapshot.counters;
    r->anchor = snapshot.pointer;
    r->grace_until_ms = now + kTakebackGraceMs;
    r->last_action_ms = now;
    r->queue.push_back({"resumed", std::nullopt, std::nullopt, false, now});
  }
  deliver();
}

void Takeback::pause(const std::string& reason) {
  {
    auto r = lock();
    const std::uint64_t now = ports_.now_ms();
    if (r->state == State::Paused) return;
    pause_locked(*r, reason, now);
  }
  deliver();
}

void Takeback::watch_tick() {
  {
    auto r = lock();
    if (r->state != State::Driving) return;
    const std::uint64_t now = ports_.now_ms();
    const InputSnapshot snapshot = ports_.snapshot();
    if (r->in_flight != 0 || now < r->grace_until_ms) {
      r->baseline = snapshot.counters;
    } else if (auto reason = detect(*r, now, snapshot)) {
      pause_locked(*r, *reason, now);
    } else if ((now >= r->last_action_ms ? now - r->last_action_ms : 0) >= kTakebackIdleMs) {
      r->state = State::Idle;
      r->queue.push_back({"idle", std::nullopt, std::nullopt, false, now});
    }
  }
  deliver();
}

void Takeback::install_hooks(EmitHook emit, ShortcutHook shortcut) {
  auto r = lock();
  r->emit = std::move(emit);
  r->shortcut = std::move(shortcut);
}

void Takeback::set_watch_starter(std::function<void()> start) { lock()->start_watch = std::move(start); }

void Takeback::deliver() {
  for (;;) {
    TakebackEvent event;
    EmitHook emit;
    ShortcutHook shortcut;
    {
      auto r = lock();
      if (r->delivering || r->queue.empty()) return;
      r->delivering = true;
      event = std::move(r->queue.front());
      r->queue.pop_front();
      emit = r->emit;
      shortcut = r->shortcut;
    }
    const bool active = event.state == "driving" || event.state == "resumed";
    try {
      if (shortcut) shortcut(active);
      if (emit) emit(event);
    } catch (...) {
      lock()->delivering = false;
      throw;
    }
    lock()->delivering = false;
  }
}

}  // namespace talvex::overlay
