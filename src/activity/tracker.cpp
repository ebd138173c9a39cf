#include "activity/tracker.h"

#include <thread>
#include <utility>

#include "activity/capture_commands.h"
#include "activity/jobs.h"
#include "commands/later.h"
#include "commands/registry.h"
#include "platform/desktop_windows.h"
#include "platform/process_table.h"
#include "platform/screen_text.h"
#include "runtime/app.h"

namespace talvex::activity {

void tracker_tick(ActivityTrackerState& state, const TrackerEnv& env) {
  // Privacy mode keeps the screen unread, so no text reaches LIVE.md, the
  // live row or the memory hook.
  const bool privacy = env.sinks.privacy_on && env.sinks.privacy_on();
  const bool wanted =
      !privacy && state.ocr_mark.with([&](const OcrMark& mark) { return ocr_wanted(mark, env.monotonic_now()); });

  ActivitySnapshot snapshot = env.take_snapshot(wanted);
  if (!wanted) snapshot.ocr_text.reset();

  state.ocr_mark.with([&](OcrMark& mark) {
    std::optional<std::string> title;
    if (snapshot.active_window) title = snapshot.active_window->title;
    if (wanted && snapshot.ocr_text) {
      mark.last_ocr_window = title;
      mark.last_ocr_at = env.monotonic_now();
    }
    mark.seen_window = std::move(title);
  });

  std::vector<ActivityAlert> alerts =
      state.recorder.with([&](ActivityRecorder& recorder) { return record(recorder, snapshot, env.sinks); });

  if (env.retention) {
    const MonotonicTime now = env.monotonic_now();
    const bool due = state.retention_at.with([&](std::optional<MonotonicTime>& at) {
      if (at && now - *at < kRetentionEvery) return false;
      at = now;
      return true;
    });
    if (due) env.retention();
  }

  // The hook runs under its slot's lock, so replacing it waits for this call.
  state.snapshot_hook.with([&](const MemoryHook& hook) {
    if (!hook) return;
    MemoryTask task = hook(std::make_shared<const ActivitySnapshot>(snapshot),
                           std::make_shared<const std::vector<ActivityAlert>>(alerts));
    if (task) task();
  });
}

void run_tracker_loop(ActivityTrackerState& state, const TrackerEnv& env,
                      const std::function<bool(std::chrono::milliseconds)>& wait) {
  for (;;) {
    if (!wait(std::chrono::seconds(state.interval_secs))) return;
    if (!state.running.load()) return;
    tracker_tick(state, env);
  }
}

void activity_tracker_stop(ActivityTrackerState& state) {
  state.running.store(false, std::memory_order_release);
  auto loop = state.loop_task.with([](std::optional<TrackerLoop>& slot) { return std::exchange(slot, std::nullopt); });
  if (loop && loop->stop) loop->stop();
}

bool activity_tracker_is_running(const ActivityTrackerState& state) { return state.running.load(); }

std::shared_ptr<TrackerSources> default_tracker_sources() {
  auto sources = std::make_shared<TrackerSources>();
  sources->windows = platform::default_desktop_windows();
  sources->processes = std::make_shared<platform::ProcfsProcessTable>();
  // The primary monitor, recognised by the built-in engine.
  sources->screen = make_engine_screen_text(default_screen_source());
  return sources;
}

TrackerEnv make_tracker_env(runtime::Tasks& tasks, const TrackerWiring& wiring) {
  TrackerEnv env;
  auto sleep = wiring.sleep ? wiring.sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.take_snapshot = [sources = wiring.sources, sleep](bool ocr) {
    SnapshotSources s;
    if (sources) {
      s.windows = sources->windows.get();
      s.processes = sources->processes.get();
      s.screen = sources->screen.get();
    }
    s.sleep = sleep;
    return take_snapshot(s, ocr);
  };
  if (ActivityDb* db = wiring.db) {
    env.sinks.session = [&tasks, db](SessionMirror m) { spawn_mirror_session(tasks, *db, std::move(m)); };
    env.sinks.live = [&tasks, db](LiveMirror m) { spawn_mirror_live(tasks, *db, std::move(m)); };
    env.sinks.frame = [&tasks, db](FrameMirror m) { spawn_mirror_frame(tasks, *db, std::move(m)); };
    env.retention = [&tasks, db] { spawn_prune_frames(tasks, *db); };
  }
  env.sinks.privacy_on = wiring.privacy_on;
  return env;
}

Status register_tracker_commands(commands::Registry& registry, TrackerWiring wiring) {
  namespace arg = commands::arg;
  auto shared = std::make_shared<const TrackerWiring>(std::move(wiring));

  TALVEX_TRY(register_tracker_start(registry, shared));

  TALVEX_TRY(registry.async(
      "activity_tracker_stop", [](std::shared_ptr<ActivityTrackerState> state) { activity_tracker_stop(*state); },
      arg::state<ActivityTrackerState>("state")));

  TALVEX_TRY(registry.async(
      "activity_tracker_is_running",
      [](std::shared_ptr<ActivityTrackerState> state) { return activity_tracker_is_running(*state); },
      arg::state<ActivityTrackerState>("state")));

  TALVEX_TRY(commands::register_blocking(
      registry, "activity_tracker_snapshot",
      [shared](runtime::App& app) {
        const TrackerEnv env = make_tracker_env(app.tasks(), *shared);
        // Privacy mode: no screen text, here as in the loop.
        const bool ocr = !(shared->privacy_on && shared->privacy_on());
        return commands::Reply::raw(snapshot_json(env.take_snapshot(ocr)));
      },
      arg::app()));
  return {};
}

}  // namespace talvex::activity
