#pragma once
// The activity tracker's managed state: the recorder, the memory hook, the
// running flag with the handle of the loop, and the memory of the last text
// recognition. The set-up step builds it stopped; the commands start and stop
// the loop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "activity/recorder.h"
#include "activity/snapshot.h"
#include "common/guarded.h"

namespace talvex::activity {

inline constexpr std::uint64_t kTrackerIntervalSecs = 10;
inline constexpr std::chrono::seconds kOcrRefreshAfter{120};

// A task not yet started; whoever gets it runs it.
using MemoryTask = std::function<void()>;
// Called with each tick's snapshot and alerts; the task it returns keeps what
// it needs of them, and the tick runs it to its end.
using MemoryHook = std::function<MemoryTask(std::shared_ptr<const ActivitySnapshot>,
                                            std::shared_ptr<const std::vector<ActivityAlert>>)>;

using MonotonicTime = std::chrono::steady_clock::time_point;

struct OcrMark {
  std::optional<std::string> last_ocr_window;  // active title of the last tick with recognised text
  std::optional<std::string> seen_window;      // active title of the latest snapshot
  std::optional<MonotonicTime> last_ocr_at;
};

// Whether this tick should recognise screen text.
bool ocr_wanted(const OcrMark& mark, MonotonicTime now);

// The running loop: asks it to end at its next wait.
struct TrackerLoop {
  std::function<void()> stop;
};

struct ActivityTrackerState {
  explicit ActivityTrackerState(std::filesystem::path dir)
      : activity_dir(dir), recorder(ActivityRecorder(std::move(dir))) {}

  const std::filesystem::path activity_dir;
  const std::uint64_t interval_secs = kTrackerIntervalSecs;

  Guarded<ActivityRecorder> recorder;
  Guarded<MemoryHook> snapshot_hook;  // empty: no hook
  std::atomic<bool> running{false};
  Guarded<std::optional<TrackerLoop>> loop_task;
  Guarded<OcrMark> ocr_mark;
  Guarded<std::optional<MonotonicTime>> retention_at;  // the last frame retention
  // Numbers the loops, so a loop still finishing its tick after a stop
  // never shares its thread's name with the next one.
  std::atomic<std::uint64_t> loops_started{0};
};

// Replaces the memory hook (dropping an earlier one once no tick uses it).
void set_memory_hook(ActivityTrackerState& tracker, MemoryHook hook);
bool has_memory_hook(ActivityTrackerState& tracker);

}  // namespace talvex::activity
