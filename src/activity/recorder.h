#pragma once
// The recorder turns the stream of snapshots into a record of the day:
// sessions per active window title, the Markdown day logs and LIVE.md in the
// activity folder, the database mirror, and alerts about forgotten documents
// and long-running background processes.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activity/database.h"
#include "activity/snapshot.h"

namespace talvex::activity {

struct ActivitySession {
  std::string app_name;
  std::string window_title;
  std::optional<std::string> document;
  SystemTime started_at{};
  std::optional<SystemTime> ended_at;  // set when closed
};

enum class ActivityAlertKind { LongRunningBackgroundProcess, DocumentOpenUnused };

struct ActivityAlert {
  ActivityAlertKind kind = ActivityAlertKind::LongRunningBackgroundProcess;
  std::string message;
  std::optional<std::string> app_name;
  std::optional<std::string> document;
  std::optional<std::string> process_name;
  std::optional<std::uint32_t> pid;
  std::optional<float> cpu_percent;
  std::optional<std::uint64_t> memory_mb;
  std::uint64_t minutes = 0;
};

// Lower-case words; a process whose lower-cased name contains one is never
// alerted about.
inline constexpr std::array<std::string_view, 29> ignored_process_words{
    "system",   "kernel",   "kthreadd", "kworker",  "ksoftirqd",   "migration", "idle",     "svchost",
    "csrss",    "wininit",  "services", "lsass",    "smss",        "dwm",       "winlogon", "explorer",
    "taskhostw", "launchd", "kernel_task", "logd",  "cfprefsd",    "coreaudiod", "systemd", "dbus-daemon",
    "pulseaudio", "xorg",   "x11",      "keldrin",  "talvex"};

inline constexpr std::uint64_t kDefaultAlertAfterMinutes = 30;
inline constexpr std::int64_t kRealertSecs = 3600;

// "59s", "1m 0s", "1h 0m", "1d 0h 0m".
std::string format_duration(std::uint64_t seconds);
// "|" becomes "\|", a line feed one blank.
std::string escape_table_cell(std::string_view text);

// Where a recorder step's results go besides its files. Each writer is
// started and not awaited; an empty one is skipped.
struct RecorderSinks {
  std::function<void(SessionMirror)> session;
  std::function<void(LiveMirror)> live;
  std::function<void(FrameMirror)> frame;
  // Privacy mode: read once per step.
  std::function<bool()> privacy_on;
};

struct ActivityRecorder {
  explicit ActivityRecorder(std::filesystem::path dir) : activity_dir(std::move(dir)) {}

  std::filesystem::path activity_dir;
  std::optional<ActivitySession> current_session;
  std::map<std::string, SystemTime> first_seen;
  std::map<std::string, SystemTime> last_active;
  std::map<std::uint32_t, SystemTime> process_alerted_at;
  std::map<std::string, SystemTime> document_alerted_at;
  std::uint64_t alert_after_minutes = kDefaultAlertAfterMinutes;
};

// One tick: updates the recorder, writes the files, starts the writers, and
// answers the process alerts followed by the document alerts. Never fails.
std::vector<ActivityAlert> record(ActivityRecorder& recorder, const ActivitySnapshot& snapshot,
                                  const RecorderSinks& sinks);

}  // namespace talvex::activity
