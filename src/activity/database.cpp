#include "activity/database.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <system_error>
#include <utility>

#include "common/file_io.h"
#include "common/log.h"
#include "common/poison_lock.h"
#include "common/unicode.h"

namespace talvex::activity {
namespace {

constexpr std::string_view kOpenLogTarget = "talvex_lib::features::activity_tracker::commands";
constexpr std::string_view kWriterLogTarget = "talvex_lib::features::activity_tracker::recorder";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS frames (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  app_name    TEXT,
  window_name TEXT,
  full_text   TEXT,
  captured_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_frames_captured  ON frames(captured_ms DESC);
CREATE INDEX IF NOT EXISTS idx_frames_app       ON frames(app_name);
CREATE INDEX IF NOT EXISTS idx_frames_retention ON frames(captured_ms);
CREATE VIRTUAL TABLE IF NOT EXISTS frames_fts USING fts5(
  full_text,
  app_name UNINDEXED,
  window_name UNINDEXED,
  content='frames',
  content_rowid='id',
  tokenize='unicode61'
);
CREATE TRIGGER IF NOT EXISTS frames_ai AFTER INSERT ON frames BEGIN
  INSERT INTO frames_fts(rowid, full_text, app_name, window_name)
  VALUES (new.id, new.full_text, new.app_name, new.window_name);
END;
CREATE TRIGGER IF NOT EXISTS frames_ad AFTER DELETE ON frames BEGIN
  INSERT INTO frames_fts(frames_fts, rowid, full_text, app_name, window_name)
  VALUES ('delete', old.id, old.full_text, old.app_name, old.window_name);
END;
CREATE TRIGGER IF NOT EXISTS frames_au AFTER UPDATE ON frames BEGIN
  INSERT INTO frames_fts(frames_fts, rowid, full_text, app_name, window_name)
  VALUES ('delete', old.id, old.full_text, old.app_name, old.window_name);
  INSERT INTO frames_fts(rowid, full_text, app_name, window_name)
  VALUES (new.id, new.full_text, new.app_name, new.window_name);
END;
CREATE TABLE IF NOT EXISTS activity_sessions (
  id            INTEGER PRIMARY KEY AUTOINCREMENT,
  app_name      TEXT NOT NULL,
  window_title  TEXT NOT NULL,
  document      TEXT,
  started_ms    INTEGER NOT NULL,
  ended_ms      INTEGER NOT NULL,
  duration_secs INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sess_started ON activity_sessions(started_ms DESC);
CREATE TABLE IF NOT EXISTS activity_live (
  id                 INTEGER PRIMARY KEY CHECK (id = 1),
  active_app         TEXT,
  active_document    TEXT,
  window_title       TEXT,
  session_started_ms INTEGER,
  captured_ms        INTEGER NOT NULL,
  raw_text           TEXT
);
)sql";

constexpr const char* kInsertFrame =
    "INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES(?1,?2,?3,?4)";
// Frames past the retention age, as one range over the retention index.
constexpr const char* kPruneFrames = "DELETE FROM frames WHERE captured_ms < ?1";
constexpr const char* kUpsertLive =
    "INSERT INTO activity_live(id,active_app,active_document,window_title,session_started_ms,captured_ms,raw_text) "
    "VALUES(1,?1,?2,?3,?4,?5,?6) ON CONFLICT(id) DO UPDATE SET active_app=excluded.active_app, "
    "active_document=excluded.active_document, window_title=excluded.window_title, "
    "session_started_ms=excluded.session_started_ms, captured_ms=excluded.captured_ms, raw_text=excluded.raw_text";
constexpr const char* kInsertSession =
    "INSERT INTO activity_sessions(app_name,window_title,document,started_ms,ended_ms,duration_secs) "
    "VALUES(?1,?2,?3,?4,?5,?6)";
// Deletes every row after the ?1-th newest (newest start first, then the
// lower id) as one range over the start index; nothing while there are
// fewer rows.
constexpr const char* kPruneSessions =
    "WITH keep AS (SELECT started_ms AS s, id AS i FROM activity_sessions ORDER BY started_ms DESC, id ASC "
    "LIMIT 1 OFFSET ?1 - 1) DELETE FROM activity_sessions WHERE started_ms < (SELECT s FROM keep) OR "
    "(started_ms = (SELECT s FROM keep) AND id > (SELECT i FROM keep))";
constexpr const char* kBeginImmediate = "BEGIN IMMEDIATE";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";
constexpr const char* kSearchFrames =
    "SELECT f.id, f.app_name, f.window_name, f.captured_ms, f.full_text FROM frames_fts fts JOIN frames f ON f.id = "
    "fts.rowid WHERE frames_fts MATCH ?1 AND f.captured_ms >= ?2 AND f.captured_ms <= ?3 ORDER BY rank LIMIT ?4";
// Ranking every match of a word found in most frames costs a score per frame
// (over 100 ms for 100,000 frames): past 1,000 matches, the newest 1,000 in
// the range are the candidates, best first among them.
constexpr std::int64_t kRankedCandidates = 1000;
constexpr const char* kCountMatches = "SELECT count(*) FROM (SELECT 1 FROM frames_fts WHERE frames_fts MATCH ?1 LIMIT ?2)";
constexpr const char* kSearchNewestFrames =
    "SELECT id, app_name, window_name, captured_ms, full_text FROM (SELECT f.id, f.app_name, f.window_name, "
    "f.captured_ms, f.full_text, fts.rank AS score FROM frames_fts fts JOIN frames f ON f.id = fts.rowid WHERE "
    "frames_fts MATCH ?1 AND f.captured_ms >= ?2 AND f.captured_ms <= ?3 ORDER BY fts.rowid DESC LIMIT ?5) "
    "ORDER BY score LIMIT ?4";
constexpr const char* kListSessions =
    "SELECT app_name,window_title,document,started_ms,ended_ms,duration_secs FROM activity_sessions WHERE started_ms "
    ">= ?1 AND started_ms <= ?2 ORDER BY started_ms DESC LIMIT ?3";
constexpr const char* kReadLive =
    "SELECT active_app,active_document,window_title,session_started_ms,captured_ms,raw_text FROM activity_live WHERE "
    "id=1";

}  // namespace

// The connection and its cache of prepared statements.
struct Connection {
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache;
  // The frames that aged out while the program was not running: dropped by
  // the first holder of the lock, not by the open, since their number grows
  // with the time away and the open runs before the windows show.
  bool start_retention_due = false;

  Connection() = default;
  explicit Connection(sqlite3* handle) : db(handle) {}
  Connection(Connection&& other) noexcept
      : db(std::exchange(other.db, nullptr)),
        cache(std::exchange(other.cache, {})),
        start_retention_due(std::exchange(other.start_retention_due, false)) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection() {
    for (auto& [sql, stmt] : cache) sqlite3_finalize(stmt);
    if (db) sqlite3_close_v2(db);
  }

  std::string error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }

  Result<sqlite3_stmt*> cached(const char* sql) {
    if (auto it = cache.find(std::string_view(sql)); it != cache.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return fail(error());
    cache.emplace(sql, stmt);
    return stmt;
  }
};

struct ActivityDb::Slot {
  explicit Slot(Connection c) : connection(std::move(c)) {}
  PoisonLock<Connection> connection;
};

struct ActivityDbLock::Held {
  explicit Held(PoisonLock<Connection>::Guard g) : guard(std::move(g)) {}
  PoisonLock<Connection>::Guard guard;
};

ActivityDbLock::ActivityDbLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ActivityDbLock::ActivityDbLock(ActivityDbLock&&) noexcept = default;
ActivityDbLock& ActivityDbLock::operator=(ActivityDbLock&&) noexcept = default;
ActivityDbLock::~ActivityDbLock() = default;

namespace {

Connection& connection_of(const ActivityDbLock& lock) { return *lock.held().guard; }

// A statement prepared for one call.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Resets a cached statement for its next use, whatever way the use ended.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

int bind_value(sqlite3_stmt* stmt, int index, std::int64_t value) { return sqlite3_bind_int64(stmt, index, value); }
int bind_value(sqlite3_stmt* stmt, int index, std::string_view value) {
  return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
template <typename T>
int bind_value(sqlite3_stmt* stmt, int index, const std::optional<T>& value) {
  return value ? bind_value(stmt, index, *value) : sqlite3_bind_null(stmt, index);
}

// Binds ?1, ?2, ... in order; stops at the first failure.
template <typename... Values>
bool bind_all([[maybe_unused]] sqlite3_stmt* stmt, const Values&... values) {
  [[maybe_unused]] int index = 0;
  return ((bind_value(stmt, ++index, values) == SQLITE_OK) && ...);
}

// Runs a write statement prepared afresh (set-up statements that run once).
template <typename... Values>
Status execute(Connection& c, const char* sql, const Values&... values) {
  Statement s;
  if (sqlite3_prepare_v2(c.db, sql, -1, &s.stmt, nullptr) != SQLITE_OK) return fail(c.error());
  if (!bind_all(s.stmt, values...)) return fail(c.error());
  if (sqlite3_step(s.stmt) != SQLITE_DONE) return fail(c.error());
  return {};
}

// Runs a cached write statement.
template <typename... Values>
Status execute_cached(Connection& c, const char* sql, const Values&... values) {
  TALVEX_TRY_ASSIGN(auto stmt, c.cached(sql));
  ResetOnExit reset{stmt};
  if (!bind_all(stmt, values...)) return fail(c.error());
  if (sqlite3_step(stmt) != SQLITE_DONE) return fail(c.error());
  return {};
}

// Column readers: false when the stored value is not of the record's type.
bool read(sqlite3_stmt* stmt, int col, std::int64_t& out) {
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return false;
  out = sqlite3_column_int64(stmt, col);
  return true;
}
bool read(sqlite3_stmt* stmt, int col, std::string& out) {
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  out.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
  return unicode::is_valid_utf8(out);
}
template <typename T>
bool read(sqlite3_stmt* stmt, int col, std::optional<T>& out) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) {
    out.reset();
    return true;
  }
  T value{};
  if (!read(stmt, col, value)) return false;
  out = std::move(value);
  return true;
}

// Steps a bound cached statement and collects the rows that read cleanly.
template <typename Row, typename ReadRow>
std::vector<Row> collect(Connection& c, sqlite3_stmt* stmt, ReadRow read_row) {
  std::vector<Row> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      log::debug(kOpenLogTarget, "activity db read stopped: {}", c.error());
      break;
    }
    Row row;
    if (read_row(stmt, row)) rows.push_back(std::move(row));
  }
  return rows;
}

Status exec_batch(Connection& c, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(c.db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : c.error();
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return {};
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::int64_t system_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

ActivityDb::ActivityDb(NowMs now) : now_(std::move(now)) {}
ActivityDb::~ActivityDb() = default;

bool ActivityDb::is_open() const { return published_.load(std::memory_order_acquire) != nullptr; }

Status ActivityDb::open(const std::filesystem::path& app_data_dir) {
  std::lock_guard guard(open_mutex_);
  if (slot_) return {};

  const std::filesystem::path path = app_data_dir / "data" / "memory.sqlite";
  std::error_code ec;
  create_private_directories(path.parent_path(), ec);
  if (ec) return fail("create " + path.parent_path().string() + ": " + ec.message());
  // SQLite keeps the mode of a file that exists and gives it to its journals.
  if (auto made = create_private_file(path); !made.ok()) return fail("create " + path.string() + ": " + made.error().message());

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  Connection connection(raw);  // closed on every failure below
  if (rc != SQLITE_OK) return fail(connection.error() + ": " + path.string());

  if (sqlite3_busy_timeout(connection.db, 5000) != SQLITE_OK) return fail(connection.error());
  TALVEX_TRY(exec_batch(connection, "PRAGMA journal_mode=WAL;"));
  TALVEX_TRY(exec_batch(connection, "PRAGMA synchronous=NORMAL;"));
  TALVEX_TRY(exec_batch(connection, kSchema));
  connection.start_retention_due = true;

  slot_ = std::make_unique<Slot>(std::move(connection));
  published_.store(slot_.get(), std::memory_order_release);
  return {};
}

Result<ActivityDbLock> ActivityDb::lock() {
  Slot* slot = published_.load(std::memory_order_acquire);
  if (!slot) return fail(std::string(kNotInitialized));
  auto guard = slot->connection.lock();
  if (!guard) return fail(std::string(kPoisoned));
  if (Connection& c = **guard; c.start_retention_due) {
    c.start_retention_due = false;
    if (auto pruned = execute(c, kPruneFrames, now_() - kFrameRetentionMs); !pruned.ok()) {
      log::warn(kOpenLogTarget, "activity db frame retention at start failed: {}", pruned.error());
    }
  }
  return ActivityDbLock(std::make_unique<ActivityDbLock::Held>(std::move(*guard)));
}

ActivityDb& activity_db() {
  // Never destroyed: writers on other threads may outlive the exit.
  static auto* db = new ActivityDb;
  return *db;
}

void open_activity_database(ActivityDb& db, const std::filesystem::path& app_data_dir) {
  if (auto opened = db.open(app_data_dir); !opened.ok()) {
    log::warn(kOpenLogTarget, "activity sqlite bridge init failed (markdown-only mode): {}", opened.error());
  }
}

void open_activity_database(const std::filesystem::path& app_data_dir) {
  open_activity_database(activity_db(), app_data_dir);
}

Result<ActivityDbLock> lock_activity_db() { return activity_db().lock(); }

nlohmann::ordered_json to_json(const ActivityFrameHit& row) {
  nlohmann::ordered_json j;
  j["id"] = row.id;
  j["app_name"] = or_null(row.app_name);
  j["window_name"] = or_null(row.window_name);
  j["captured_ms"] = row.captured_ms;
  j["full_text"] = or_null(row.full_text);
  return j;
}

nlohmann::ordered_json to_json(const ActivitySessionRow& row) {
  nlohmann::ordered_json j;
  j["app_name"] = row.app_name;
  j["window_title"] = row.window_title;
  j["document"] = or_null(row.document);
  j["started_ms"] = row.started_ms;
  j["ended_ms"] = row.ended_ms;
  j["duration_secs"] = row.duration_secs;
  return j;
}

nlohmann::ordered_json to_json(const ActivityLiveRow& row) {
  nlohmann::ordered_json j;
  j["active_app"] = or_null(row.active_app);
  j["active_document"] = or_null(row.active_document);
  j["window_title"] = or_null(row.window_title);
  j["session_started_ms"] = or_null(row.session_started_ms);
  j["captured_ms"] = row.captured_ms;
  j["raw_text"] = or_null(row.raw_text);
  return j;
}

Status store_frame(ActivityDb& db, const FrameMirror& frame) {
  if (unicode::is_blank(frame.full_text)) return {};
  TALVEX_TRY_ASSIGN(auto lock, db.lock());
  return execute_cached(connection_of(lock), kInsertFrame, frame.app_name, frame.window_name,
                        std::string_view(frame.full_text), frame.captured_ms);
}

Status prune_frames(ActivityDb& db) {
  TALVEX_TRY_ASSIGN(auto lock, db.lock());
  return execute_cached(connection_of(lock), kPruneFrames, db.now_ms() - kFrameRetentionMs);
}

Status store_live(ActivityDb& db, const LiveMirror& live) {
  TALVEX_TRY_ASSIGN(auto lock, db.lock());
  return execute_cached(connection_of(lock), kUpsertLive, live.active_app, live.active_document, live.window_title,
                        live.session_started_ms, db.now_ms(), live.raw_text);
}

Status store_session(ActivityDb& db, const SessionMirror& session) {
  if (session.duration_secs < kMinSessionSecs) return {};
  TALVEX_TRY_ASSIGN(auto lock, db.lock());
  Connection& c = connection_of(lock);
  // The insert and its prune land together or not at all.
  TALVEX_TRY(execute_cached(c, kBeginImmediate));
  Status written = execute_cached(c, kInsertSession, std::string_view(session.app_name),
                                  std::string_view(session.window_title), session.document, session.started_ms,
                                  session.ended_ms, session.duration_secs);
  if (written.ok()) written = execute_cached(c, kPruneSessions, kMaxStoredSessions);
  if (written.ok()) written = execute_cached(c, kCommit);
  if (!written.ok() && !sqlite3_get_autocommit(c.db)) (void)execute_cached(c, kRollback);
  return written;
}

void mirror_frame(ActivityDb& db, const FrameMirror& frame) {
  if (auto r = store_frame(db, frame); !r.ok()) log::debug(kWriterLogTarget, "activity db frame mirror: {}", r.error());
}
void mirror_prune_frames(ActivityDb& db) {
  if (auto r = prune_frames(db); !r.ok()) log::debug(kWriterLogTarget, "activity db frame retention: {}", r.error());
}
void mirror_live(ActivityDb& db, const LiveMirror& live) {
  if (auto r = store_live(db, live); !r.ok()) log::debug(kWriterLogTarget, "activity db live mirror: {}", r.error());
}
void mirror_session(ActivityDb& db, const SessionMirror& session) {
  if (auto r = store_session(db, session); !r.ok()) {
    log::debug(kWriterLogTarget, "activity db session mirror: {}", r.error());
  }
}

std::string fts_match_expression(std::string_view query) {
  // Every word, quotes removed, as one quoted FTS5 string; a word made only
  // of quotes still counts and becomes "".
  std::string out;
  bool in_word = false;
  for (char32_t c : unicode::decode_lossy(query)) {
    if (unicode::is_white_space(c)) {
      if (in_word) out += '"';
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (!out.empty()) out += ' ';
      out += '"';
      in_word = true;
    }
    if (c != U'"') unicode::append_utf8(out, c);
  }
  if (in_word) out += '"';
  return out;
}

Result<std::vector<ActivityFrameHit>> search_frames(ActivityDb& db, std::string_view query, std::int64_t from_ms,
                                                    std::int64_t to_ms, std::int64_t limit) {
  const std::string expression = fts_match_expression(query);
  if (expression.empty()) return std::vector<ActivityFrameHit>{};
  TALVEX_TRY_ASSIGN(auto lock, db.lock());
  Connection& c = connection_of(lock);
  bool many = false;
  {
    TALVEX_TRY_ASSIGN(auto count, c.cached(kCountMatches));
    ResetOnExit reset{count};
    if (!bind_all(count, std::string_view(expression), kRankedCandidates + 1)) return fail(c.error());
    if (sqlite3_step(count) != SQLITE_ROW) return fail(c.error());
    many = sqlite3_column_int64(count, 0) > kRankedCandidates;
  }
  TALVEX_TRY_ASSIGN(auto stmt, c.cached(many ? kSearchNewestFrames : kSearchFrames));
  ResetOnExit reset{stmt};
  const bool bound = many ? bind_all(stmt, std::string_view(expression), from_ms, to_ms, limit, kRankedCandidates)
                          : bind_all(stmt, std::string_view(expression), from_ms, to_ms, limit);
  if (!bound) return fail(c.error());
  return collect<ActivityFrameHit>(c, stmt, [](sqlite3_stmt* s, ActivityFrameHit& row) {
    return read(s, 0, row.id) && read(s, 1, row.app_name) && read(s, 2, row.window_name) &&
           read(s, 3, row.captured_ms) && read(s, 4, row.full_text);
  });
}

Result<std::vector<ActivitySessionRow>> list_sessions(ActivityDb& db, std::int64_t from_ms, std::int64_t to_ms,
                                                      std::int64_t limit) {
  TALVEX_TRY_ASSIGN(auto lock, db.lock());
  Connection& c = connection_of(lock);
  TALVEX_TRY_ASSIGN(auto stmt, c.cached(kListSessions));
  ResetOnExit reset{stmt};
  if (!bind_all(stmt, from_ms, to_ms, limit)) return fail(c.error());
  return collect<ActivitySessionRow>(c, stmt, [](sqlite3_stmt* s, ActivitySessionRow& row) {
    return read(s, 0, row.app_name) && read(s, 1, row.window_title) && read(s, 2, row.document) &&
           read(s, 3, row.started_ms) && read(s, 4, row.ended_ms) && read(s, 5, row.duration_secs);
  });
}

Result<std::optional<ActivityLiveRow>> read_live(ActivityDb& db) {
  TALVEX_TRY_ASSIGN(auto lock, db.lock());
  Connection& c = connection_of(lock);
  TALVEX_TRY_ASSIGN(auto stmt, c.cached(kReadLive));
  ResetOnExit reset{stmt};
  auto rows = collect<ActivityLiveRow>(c, stmt, [](sqlite3_stmt* s, ActivityLiveRow& row) {
    return read(s, 0, row.active_app) && read(s, 1, row.active_document) && read(s, 2, row.window_title) &&
           read(s, 3, row.session_started_ms) && read(s, 4, row.captured_ms) && read(s, 5, row.raw_text);
  });
  if (rows.empty()) return std::optional<ActivityLiveRow>{};
  return std::optional<ActivityLiveRow>(std::move(rows.front()));
}

}  // namespace talvex::activity
