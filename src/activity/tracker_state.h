#pragma once
// The activity tracker's managed state as the set-up step builds it: the
// folder of its Markdown logs, its tick and alert threshold, the running flag
// and the recorder's memory hook. The tracker loop and the recorder fill in
// the rest.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace talvex::activity {

struct ActivitySnapshot;  // defined with the tracker's snapshot
struct ActivityAlert;     // defined with the recorder's alerts

inline constexpr std::chrono::seconds kTrackerTick{10};
inline constexpr std::chrono::minutes kAlertThreshold{30};

// A task not yet started; whoever gets it runs it.
using MemoryTask = std::function<void()>;
// Called with each snapshot and its alerts; the task it returns keeps what
// it needs of them.
using MemoryHook = std::function<MemoryTask(std::shared_ptr<const ActivitySnapshot>,
                                            std::shared_ptr<const std::vector<ActivityAlert>>)>;

struct ActivityRecorder {
  std::chrono::minutes alert_threshold = kAlertThreshold;
  MemoryHook memory_hook;  // empty: no hook
};

struct ActivityTrackerState {
  explicit ActivityTrackerState(std::filesystem::path activity_dir) : activity_dir(std::move(activity_dir)) {}

  const std::filesystem::path activity_dir;
  const std::chrono::seconds tick = kTrackerTick;

  std::mutex running_mutex;
  bool running = false;  // guarded by running_mutex

  // The recorder is shared by the loop and the commands; its lock is held
  // for a whole recording step.
  std::mutex recorder_mutex;
  ActivityRecorder recorder;  // guarded by recorder_mutex
};

// Replaces the recorder's memory hook (dropping an earlier one); waits for
// the recorder's lock.
void set_memory_hook(ActivityTrackerState& tracker, MemoryHook hook);
bool has_memory_hook(ActivityTrackerState& tracker);

}  // namespace talvex::activity
