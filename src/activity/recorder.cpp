#include "activity/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>

#include "common/file_io.h"
#include "common/local_time.h"
#include "common/unicode.h"

namespace talvex::activity {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxLiveProcesses = 20;
constexpr std::string_view kNoDocument = "\u2014";

std::int64_t whole_seconds(SystemTime from, SystemTime to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

std::int64_t unix_ms(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// "{:.1}" of a 32-bit float.
std::string one_decimal(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(value));
  return buf;
}

// Line feeds would start new lines in the day log, where a title could pass
// for a session entry of its own.
std::string single_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

std::string local_clock(SystemTime t) {
  const auto local = to_local(t);
  return local ? format_clock(local->time) : std::string("??:??:??");
}

// Appends the session's row and entry (after the header when the file is
// new) in one write.
void append_day_log(const fs::path& dir, const ActivitySession& session, SystemTime ended) {
  const auto start = to_local(session.started_at);
  if (!start) return;
  const fs::path file = dir / (format_date(start->date) + ".md");
  std::error_code ec;
  create_private_directories(dir, ec);
  if (ec) return;
  const std::int64_t duration = whole_seconds(session.started_at, ended);
  if (duration < kMinSessionSecs) return;

  std::string text;
  if (!fs::exists(fs::status(file, ec)) || ec) {
    text += "---\ndate: " + format_date(start->date) + "\ngenerated_by: keldrin-activity-tracker\n---\n\n";
    text += "# Activity Log \u2014 " + format_long_date(*start) + "\n\n## Sessions\n\n";
    text += "| Start | End | Duration | Application | Document |\n";
    text += "|-------|-----|----------|-------------|----------|\n";
  }
  const std::string start_clock = format_clock(start->time);
  const std::string length = format_duration(static_cast<std::uint64_t>(duration));
  const std::string document = session.document.value_or(std::string(kNoDocument));
  text += "| " + start_clock + " | " + local_clock(ended) + " | " + length + " | " +
          escape_table_cell(session.app_name) + " | " + escape_table_cell(document) + " |\n";
  text += "\n### [" + start_clock + "] " + single_line(session.app_name) + " \u00b7 " + single_line(document) +
          "\n**Duration:** " + length + "  \n**Window Title:** " + single_line(session.window_title) +
          "  \n\n---\n";

  const int fd = open_private_file(file, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return;
  (void)write_all(fd, text);  // a failed write loses this entry only
  ::close(fd);
}

std::string live_text(const ActivityRecorder& recorder, const ActivitySnapshot& snapshot) {
  const auto local = to_local(snapshot.captured_at);
  std::string text = "---\nupdated: " + (local ? format_rfc3339_local(*local) : std::string()) +
                     "\n---\n\n# Live Activity\n\n";
  if (const auto& active = snapshot.active_window) {
    text += "**Active Application:** " + active->app_name + "  \n";
    if (active->document_hint) text += "**Active Document:** " + *active->document_hint + "  \n";
    const std::int64_t open_for =
        recorder.current_session ? whole_seconds(recorder.current_session->started_at, snapshot.captured_at) : 0;
    text += "**Current Session Duration:** " + format_duration(non_negative(open_for)) + "  \n";
    text += "**Captured At:** " + (local ? format_clock(local->time) : std::string()) + "  \n\n";
  } else {
    text += "**Status:** No active window detected  \n\n";
  }
  if (!snapshot.visible_windows.empty()) {
    text += "## All Open Windows\n\n| Application | Document / Title |\n|-------------|------------------|\n";
    for (const auto& w : snapshot.visible_windows) {
      text += "| " + escape_table_cell(w.app_name) + " | " + escape_table_cell(w.document_hint.value_or(w.title)) +
              " |\n";
    }
    text += "\n";
  }
  std::string rows;
  std::size_t count = 0;
  for (const auto& p : snapshot.top_processes) {
    if (count == kMaxLiveProcesses) break;
    if (!(p.cpu_percent > 0.1f || p.memory_mb > 100)) continue;
    ++count;
    rows += "| " + std::to_string(p.pid) + " | " + escape_table_cell(p.name) + " | " + one_decimal(p.cpu_percent) +
            "% | " + std::to_string(p.memory_mb) + " MB | " + format_duration(p.elapsed_secs) + " |\n";
  }
  if (count > 0) {
    text += "## Background Processes (Top by CPU)\n\n| PID | Process | CPU% | Memory | Running For |\n";
    text += "|-----|---------|------|--------|-------------|\n" + rows + "\n";
  }
  if (snapshot.ocr_text) {
    const std::string_view ocr = unicode::trim(*snapshot.ocr_text);
    if (!ocr.empty()) text += "## Screen Content (OCR)\n\n```\n" + std::string(ocr) + "\n```\n\n";
  }
  return text;
}

// LIVE.md through a temporary file and a rename; false when it stayed as it was.
bool write_live(const fs::path& dir, const std::string& text) {
  const fs::path live = dir / "LIVE.md";
  std::error_code ec;
  create_private_directories(dir, ec);
  if (ec) return false;
  const fs::path temporary = dir / "LIVE.md.tmp";
  {
    (void)create_private_file(temporary);  // the stream keeps its mode
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return false;
  }
  fs::rename(temporary, live, ec);
  return !ec;
}

bool ignored_process(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : ignored_process_words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool may_realert(const std::optional<SystemTime>& last, SystemTime now) {
  return !last || whole_seconds(*last, now) >= kRealertSecs;
}

template <typename Map, typename Key>
std::optional<SystemTime> lookup(const Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string format_duration(std::uint64_t seconds) {
  const std::uint64_t d = seconds / 86400, h = seconds % 86400 / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  if (seconds >= 86400) return std::to_string(d) + "d " + std::to_string(h) + "h " + std::to_string(m) + "m";
  if (seconds % 86400 >= 3600) return std::to_string(h) + "h " + std::to_string(m) + "m";
  if (seconds % 3600 >= 60) return std::to_string(m) + "m " + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

std::string escape_table_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<ActivityAlert> record(ActivityRecorder& recorder, const ActivitySnapshot& snapshot,
                                  const RecorderSinks& sinks) {
  const SystemTime now = snapshot.captured_at;
  const auto& active = snapshot.active_window;

  // 1. Windows open in this snapshot, and when each was first seen and
  // last active in its unbroken run.
  std::set<std::string, std::less<>> open_titles;
  for (const auto& w : snapshot.visible_windows) {
    recorder.first_seen.try_emplace(w.title, now);
    open_titles.insert(w.title);
  }
  if (active) {
    recorder.first_seen.try_emplace(active->title, now);
    open_titles.insert(active->title);
    recorder.last_active[active->title] = now;
  }
  std::erase_if(recorder.first_seen, [&](const auto& entry) { return !open_titles.contains(entry.first); });
  std::erase_if(recorder.last_active, [&](const auto& entry) { return !open_titles.contains(entry.first); });

  // 2. The session follows the active title.
  std::optional<ActivitySession> closed;
  if (active) {
    const bool same = recorder.current_session && recorder.current_session->window_title == active->title;
    if (!same) {
      if (recorder.current_session) {
        closed = std::move(recorder.current_session);
        closed->ended_at = now;
      }
      recorder.current_session = ActivitySession{active->app_name, active->title, active->document_hint, now, {}};
    }
  }

  // 3. The closed session goes to its start day's log and to the database.
  if (closed) {
    append_day_log(recorder.activity_dir, *closed, now);
    if (sinks.session) {
      sinks.session(SessionMirror{closed->app_name, closed->window_title, closed->document,
                                  std::max<std::int64_t>(0, unix_ms(closed->started_at)),
                                  std::max<std::int64_t>(0, unix_ms(now)),
                                  std::max<std::int64_t>(0, whole_seconds(closed->started_at, now))});
    }
  }

  // 4-5. LIVE.md and the live row.
  const std::string text = live_text(recorder, snapshot);
  const bool written = write_live(recorder.activity_dir, text);
  if (sinks.live) {
    LiveMirror live;
    if (active) {
      live.active_app = active->app_name;
      live.active_document = active->document_hint;
      live.window_title = active->title;
    }
    if (recorder.current_session) live.session_started_ms = unix_ms(recorder.current_session->started_at);
    if (written) live.raw_text = text;
    sinks.live(std::move(live));
  }

  // 6. Recognised text is kept only outside privacy mode.
  const bool privacy = sinks.privacy_on && sinks.privacy_on();
  if (!privacy && snapshot.ocr_text && sinks.frame) {
    sinks.frame(FrameMirror{active ? std::optional(active->app_name) : std::nullopt,
                            active ? std::optional(active->title) : std::nullopt, *snapshot.ocr_text,
                            unix_ms(now)});
  }

  std::vector<ActivityAlert> alerts;
  const std::int64_t threshold = static_cast<std::int64_t>(recorder.alert_after_minutes) * 60;

  // 7. Busy background processes without a window.
  std::set<std::uint32_t> with_window;
  for (const auto& w : snapshot.visible_windows) {
    if (w.pid) with_window.insert(*w.pid);
  }
  if (active && active->pid) with_window.insert(*active->pid);
  for (const auto& p : snapshot.top_processes) {
    const bool busy = p.cpu_percent >= 0.5f || p.memory_mb >= 500 || std::isnan(p.cpu_percent);
    if (p.elapsed_secs < static_cast<std::uint64_t>(threshold) || with_window.contains(p.pid) || !busy ||
        ignored_process(p.name) || !may_realert(lookup(recorder.process_alerted_at, p.pid), now)) {
      continue;
    }
    recorder.process_alerted_at[p.pid] = now;
    ActivityAlert alert;
    alert.kind = ActivityAlertKind::LongRunningBackgroundProcess;
    alert.message = "Process '" + p.name + "' (PID " + std::to_string(p.pid) + ") has been running for " +
                    format_duration(p.elapsed_secs) + " with no open window, using " + one_decimal(p.cpu_percent) +
                    "% CPU and " + std::to_string(p.memory_mb) + " MB memory.";
    alert.process_name = p.name;
    alert.pid = p.pid;
    alert.cpu_percent = p.cpu_percent;
    alert.memory_mb = p.memory_mb;
    alert.minutes = p.elapsed_secs / 60;
    alerts.push_back(std::move(alert));
  }

  // 8. Documents left open and unused.
  for (const auto& [title, first] : recorder.first_seen) {
    if (whole_seconds(first, now) < threshold) continue;
    if (active && active->title == title) continue;
    const SystemTime idle_since = lookup(recorder.last_active, title).value_or(first);
    if (whole_seconds(idle_since, now) < threshold) continue;
    if (!may_realert(lookup(recorder.document_alerted_at, title), now)) continue;
    const ActivityWindow* window = nullptr;
    for (const auto& w : snapshot.visible_windows) {
      if (w.title == title) {
        window = &w;
        break;
      }
    }
    if (!window) continue;
    const std::uint64_t idle_minutes = non_negative(whole_seconds(idle_since, now)) / 60;
    recorder.document_alerted_at[title] = now;
    const std::string document = window->document_hint.value_or(title);
    ActivityAlert alert;
    alert.kind = ActivityAlertKind::DocumentOpenUnused;
    alert.message = "'" + document + "' in " + window->app_name + " has been open and unused for " +
                    format_duration(idle_minutes * 60) + ".";
    alert.app_name = window->app_name;
    alert.document = document;
    alert.pid = window->pid;
    alert.minutes = idle_minutes;
    alerts.push_back(std::move(alert));
  }
  return alerts;
}

}  // namespace talvex::activity
