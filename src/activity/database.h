#pragma once
// The activity database: a SQLite mirror of what the tracker records in its
// Markdown logs (recognised screen text of frames, finished application
// sessions, the one live row), with full-text search over the frames. One
// connection per process, opened once at start-up; when opening fails the
// tracker keeps Markdown logs only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace talvex::activity {

// Wall-clock Unix milliseconds; 0 when the clock reads before 1970.
using NowMs = std::function<std::int64_t()>;
std::int64_t system_now_ms();

inline constexpr std::int64_t kFrameRetentionMs = 1'209'600'000;  // 14 days
inline constexpr std::int64_t kMaxStoredSessions = 10'000;
inline constexpr std::int64_t kMinSessionSecs = 5;

inline constexpr std::string_view kNotInitialized = "activity db not initialized";
inline constexpr std::string_view kPoisoned = "activity db mutex poisoned";

class ActivityDb;

// Exclusive use of the connection until destroyed.
class ActivityDbLock {
 public:
  struct Held;
  explicit ActivityDbLock(std::unique_ptr<Held> held);
  ActivityDbLock(ActivityDbLock&&) noexcept;
  ActivityDbLock& operator=(ActivityDbLock&&) noexcept;
  ~ActivityDbLock();
  Held& held() const { return *held_; }

 private:
  std::unique_ptr<Held> held_;
};

// The slot of the connection: empty until opened, filled at most once, never
// closed before it is destroyed. The program uses the process-wide one below;
// tests make their own with an injected clock.
class ActivityDb {
 public:
  explicit ActivityDb(NowMs now = system_now_ms);
  ~ActivityDb();
  ActivityDb(const ActivityDb&) = delete;
  ActivityDb& operator=(const ActivityDb&) = delete;

  // Opens <app_data_dir>/data/memory.sqlite, applies the connection settings
  // and the schema, then fills the slot. Does nothing when the slot is
  // already filled. Frames older than 14 days are dropped by the first
  // `lock` after it, before its holder sees any row (the start-up takes it
  // on the blocking pool at once).
  Status open(const std::filesystem::path& app_data_dir);
  bool is_open() const;

  // "activity db not initialized" while empty; "activity db mutex poisoned"
  // after a holder failed while holding it.
  Result<ActivityDbLock> lock();

  std::int64_t now_ms() const { return now_(); }

 private:
  struct Slot;
  NowMs now_;
  std::mutex open_mutex_;
  std::unique_ptr<Slot> slot_;
  std::atomic<Slot*> published_{nullptr};
};

// The process-wide database.
ActivityDb& activity_db();

// Start-up step: opens the process-wide database; a failure is logged as the
// markdown-only warning and leaves it empty for the whole run.
void open_activity_database(const std::filesystem::path& app_data_dir);
// The same on a given slot (for tests and wiring).
void open_activity_database(ActivityDb& db, const std::filesystem::path& app_data_dir);

Result<ActivityDbLock> lock_activity_db();

// Rows the readers answer; absent optional values are JSON null.
struct ActivityFrameHit {
  std::int64_t id = 0;
  std::optional<std::string> app_name = std::nullopt;
  std::optional<std::string> window_name = std::nullopt;
  std::int64_t captured_ms = 0;
  std::optional<std::string> full_text = std::nullopt;
  friend bool operator==(const ActivityFrameHit&, const ActivityFrameHit&) = default;
};

struct ActivitySessionRow {
  std::string app_name = {};
  std::string window_title = {};
  std::optional<std::string> document = std::nullopt;
  std::int64_t started_ms = 0;
  std::int64_t ended_ms = 0;
  std::int64_t duration_secs = 0;
  friend bool operator==(const ActivitySessionRow&, const ActivitySessionRow&) = default;
};

struct ActivityLiveRow {
  std::optional<std::string> active_app = std::nullopt;
  std::optional<std::string> active_document = std::nullopt;
  std::optional<std::string> window_title = std::nullopt;
  std::optional<std::int64_t> session_started_ms = std::nullopt;
  std::int64_t captured_ms = 0;
  std::optional<std::string> raw_text = std::nullopt;
  friend bool operator==(const ActivityLiveRow&, const ActivityLiveRow&) = default;
};

nlohmann::ordered_json to_json(const ActivityFrameHit& row);
nlohmann::ordered_json to_json(const ActivitySessionRow& row);
nlohmann::ordered_json to_json(const ActivityLiveRow& row);

// Writers (the recorder's mirror). The store_* forms report the outcome; the
// mirror_* forms are fire-and-forget and log a failure at debug level.
struct FrameMirror {
  std::optional<std::string> app_name = std::nullopt;
  std::optional<std::string> window_name = std::nullopt;
  std::string full_text = {};
  std::int64_t captured_ms = 0;
};
struct LiveMirror {
  std::optional<std::string> active_app = std::nullopt;
  std::optional<std::string> active_document = std::nullopt;
  std::optional<std::string> window_title = std::nullopt;
  std::optional<std::int64_t> session_started_ms = std::nullopt;
  std::optional<std::string> raw_text = std::nullopt;
};
// A session is written with exactly the columns it is read back with.
using SessionMirror = ActivitySessionRow;

// A blank text stores nothing.
Status store_frame(ActivityDb& db, const FrameMirror& frame);
// Deletes the frames past the retention age; opening the database does too.
Status prune_frames(ActivityDb& db);
// Stamps the row with the clock at the time of the write.
Status store_live(ActivityDb& db, const LiveMirror& live);
// Sessions under 5 s store nothing; after an insert only the 10,000 newest
// sessions by start remain.
Status store_session(ActivityDb& db, const SessionMirror& session);

void mirror_frame(ActivityDb& db, const FrameMirror& frame);
void mirror_live(ActivityDb& db, const LiveMirror& live);
void mirror_prune_frames(ActivityDb& db);
void mirror_session(ActivityDb& db, const SessionMirror& session);

// Readers. A row whose values do not read as the record's types, and rows
// after a failed step, are left out; only a failure before any row is read
// fails the call.
//
// The search text becomes an FTS5 expression of double-quoted words, so
// everything the user types is plain text, never query syntax.
std::string fts_match_expression(std::string_view query);
// Best match first; when the words are in more than 1,000 frames, best first
// among the newest 1,000 matches in the range. A blank query answers nothing
// without touching the database.
Result<std::vector<ActivityFrameHit>> search_frames(ActivityDb& db, std::string_view query, std::int64_t from_ms,
                                                    std::int64_t to_ms, std::int64_t limit);
// Newest start first.
Result<std::vector<ActivitySessionRow>> list_sessions(ActivityDb& db, std::int64_t from_ms, std::int64_t to_ms,
                                                      std::int64_t limit);
Result<std::optional<ActivityLiveRow>> read_live(ActivityDb& db);

}  // namespace talvex::activity
