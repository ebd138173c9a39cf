#pragma once
// The activity tracker loop and its commands: every 10 seconds a snapshot,
// recorded, then handed to the memory hook.

#include <chrono>
#include <functional>
#include <memory>

#include "activity/database.h"
#include "activity/recorder.h"
#include "activity/snapshot.h"
#include "activity/tracker_state.h"
#include "common/result.h"

namespace talvex::platform {
class DesktopWindows;
class ProcessTable;
class ScreenText;
}  // namespace talvex::platform

namespace talvex::commands {
class Registry;
}
namespace talvex::runtime {
class App;
class Services;
class Tasks;
}  // namespace talvex::runtime

namespace talvex::activity {

// What one tick uses besides the state.
struct TrackerEnv {
  std::function<ActivitySnapshot(bool ocr_wanted)> take_snapshot;
  RecorderSinks sinks;  // its privacy switch also keeps the tick from asking for screen text
  std::function<MonotonicTime()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
  // Ages out stored frames; started by the first tick and then once every
  // kRetentionEvery, so a program that runs for weeks keeps its bound.
  std::function<void()> retention;
};
inline constexpr std::chrono::hours kRetentionEvery{1};

// One tick: decide on text recognition, take the snapshot, record it, then
// run the memory hook with copies. Holds one lock of the state at a time.
void tracker_tick(ActivityTrackerState& state, const TrackerEnv& env);

// The loop: wait the interval, end when stopped, tick. `wait` answers false
// as soon as the loop is asked to stop.
void run_tracker_loop(ActivityTrackerState& state, const TrackerEnv& env,
                      const std::function<bool(std::chrono::milliseconds)>& wait);

// Start runs the loop as a service unless it runs already; stop asks it to
// end at its next wait (a tick under way finishes, and so do the writes it
// started).
Status activity_tracker_start(runtime::Services& services, const std::shared_ptr<ActivityTrackerState>& state,
                              std::shared_ptr<const TrackerEnv> env);
void activity_tracker_stop(ActivityTrackerState& state);
bool activity_tracker_is_running(const ActivityTrackerState& state);

// The platform sources of the program's snapshots.
struct TrackerSources {
  std::shared_ptr<platform::DesktopWindows> windows;
  std::shared_ptr<platform::ProcessTable> processes;
  std::shared_ptr<platform::ScreenText> screen;
};
// X11 windows when a display is set, /proc, and the screen-text source.
std::shared_ptr<TrackerSources> default_tracker_sources();

struct TrackerWiring {
  std::shared_ptr<TrackerSources> sources;
  ActivityDb* db = nullptr;
  std::function<bool()> privacy_on;
  // The snapshot's wait between process samples; real sleep when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The environment of the program's ticks: the platform sources, the
// database writers on the application's blocking pool, privacy mode.
TrackerEnv make_tracker_env(runtime::Tasks& tasks, const TrackerWiring& wiring);

// activity_tracker_start, _stop, _is_running and _snapshot.
Status register_tracker_commands(commands::Registry& registry, TrackerWiring wiring);
Status register_tracker_start(commands::Registry& registry, std::shared_ptr<const TrackerWiring> wiring);

}  // namespace talvex::activity
