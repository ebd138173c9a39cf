// The tracker loop as a service of the application, and the command that
// starts it.

#include "activity/tracker.h"

#include <string>

#include "commands/registry.h"
#include "runtime/app.h"
#include "runtime/services.h"

namespace talvex::activity {

Status activity_tracker_start(runtime::Services& services, const std::shared_ptr<ActivityTrackerState>& state,
                              std::shared_ptr<const TrackerEnv> env) {
  if (state->running.exchange(true)) return {};
  const std::uint64_t number = ++state->loops_started;
  const std::string name = number == 1 ? "activity-tracker" : "activity-tracker-" + std::to_string(number);
  Status started = services.start(name, [state, env = std::move(env)](runtime::ServiceContext& context) {
    run_tracker_loop(*state, *env, [&context](std::chrono::milliseconds d) { return context.wait_for(d); });
  });
  if (!started.ok()) {
    state->running.store(false);
    return started;
  }
  // Stopping only asks: the loop ends at its next wait, and a tick under way
  // finishes on its own thread.
  TrackerLoop loop{[&services, name] { services.stop(name, std::chrono::milliseconds(0)); }};
  auto previous = state->loop_task.with([&](std::optional<TrackerLoop>& slot) { return std::exchange(slot, loop); });
  return {};
}

Status register_tracker_start(commands::Registry& registry, std::shared_ptr<const TrackerWiring> wiring) {
  namespace arg = commands::arg;
  return registry.async(
      "activity_tracker_start",
      [wiring](runtime::App& app, std::shared_ptr<ActivityTrackerState> state) {
        auto env = std::make_shared<const TrackerEnv>(make_tracker_env(app.tasks(), *wiring));
        return activity_tracker_start(app.services(), state, std::move(env));
      },
      arg::app(), arg::state<ActivityTrackerState>("state"));
}

}  // namespace talvex::activity
