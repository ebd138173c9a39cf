#include "activity/reports.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/file_io.h"
#include "common/local_time.h"
#include "common/unicode.h"

namespace talvex::activity {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDayLogSuffix = ".md";

// The file as text, or nothing when it cannot be read as UTF-8 text.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes.ok() || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// "YYYY-MM-DD.md" exactly.
std::optional<CivilDate> day_log_date(std::string_view name) {
  if (name.size() != 10 + kDayLogSuffix.size() || !name.ends_with(kDayLogSuffix)) return std::nullopt;
  return parse_date(name.substr(0, 10));
}

// Lines split at line feeds, a carriage return before a line feed dropped,
// no empty line after a final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(end + 1);
  }
  return out;
}

std::vector<std::string_view> split_pipes(std::string_view line) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto bar = line.find('|');
    pieces.push_back(unicode::trim(line.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return pieces;
}

// A clock time of the file placed on its day: of two local instants the
// earlier, none for a time the clock skipped.
bool starts_within(std::string_view clock, CivilDate day, ReportInstant from, ReportInstant to) {
  const auto time = parse_clock(clock);
  if (!time) return false;
  const auto at = from_local_seconds(day, *time);
  if (!at) return false;
  const ReportInstant placed{*at, 0};
  return from <= placed && placed <= to;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> day_report(std::string_view text, const CivilDate& day, ReportInstant from,
                                      ReportInstant to) {
  bool in_sessions = false;
  std::optional<std::vector<std::string_view>> entry;
  std::optional<std::string_view> title;
  std::vector<std::string_view> rows;
  std::vector<std::string> entries;
  const auto keep_entry = [&] {
    if (entry) entries.push_back(join_lines(*entry));
    entry.reset();
  };

  for (std::string_view line : lines_of(text)) {
    if (line.starts_with("## Sessions")) {
      in_sessions = true;
      continue;
    }
    if (in_sessions) {
      if (line.starts_with("## ")) {
        in_sessions = false;
      } else if (line.starts_with("| Start") || line.starts_with("|---")) {
        continue;
      } else if (line.empty()) {
        if (entry) entry->push_back(line);
        continue;
      } else if (line.starts_with("|")) {
        const auto pieces = split_pipes(line);
        if (pieces.size() > 3 && starts_within(pieces[1], day, from, to)) rows.push_back(line);
      }
    }
    if (line.size() >= 5 && line.starts_with("### [")) {
      keep_entry();
      const std::string_view rest = line.substr(5);
      if (starts_within(rest.substr(0, rest.find(']')), day, from, to)) entry.emplace().push_back(line);
      continue;
    }
    if (entry) entry->push_back(line);
    if (line.size() > 13 && line.starts_with("# Activity Log")) title = line;
  }
  keep_entry();

  if (rows.empty() && entries.empty()) return std::nullopt;
  std::string out = title ? std::string(*title) : "# Activity Log \u2014 " + format_date(day);
  out += "\n\n";
  if (!rows.empty()) {
    out += "## Sessions\n\n| Start | End | Duration | Application | Document |\n";
    out += "|-------|-----|----------|-------------|----------|\n";
    for (std::string_view row : rows) {
      out += row;
      out += '\n';
    }
    out += '\n';
  }
  for (const std::string& e : entries) out += e + "\n\n";
  return out;
}

namespace {

Result<std::string> report_back(const fs::path& dir, ReportInstant now, std::uint64_t count, std::uint64_t unit,
                                std::string_view what) {
  const auto refuse = [&] {
    return fail("cannot report the last " + std::to_string(count) + " " + std::string(what) +
                ": the start of that range cannot be represented as a date and time");
  };
  std::int64_t span = 0;
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / unit) return refuse();
  span = static_cast<std::int64_t>(count * unit);
  std::int64_t start = 0;
  if (__builtin_sub_overflow(now.seconds, span, &start)) return refuse();
  const ReportInstant from{start, now.nanos};
  if (!to_local_seconds(from.seconds, from.nanos)) return refuse();
  return range_report(dir, from, now);
}

}  // namespace

std::string live_state(const fs::path& dir) {
  auto text = read_text(dir / "LIVE.md");
  if (!text || unicode::is_blank(*text)) return std::string(kNoLiveData);
  return std::move(*text);
}

std::string today_summary(const fs::path& dir, ReportInstant now) {
  const auto local = to_local_seconds(now.seconds, now.nanos);
  const std::string day = local ? format_date(local->date) : std::string("?");
  auto text = local ? read_text(dir / (day + ".md")) : std::nullopt;
  if (!text || unicode::is_blank(*text)) return "No activity log found for " + day + ".";
  return std::move(*text);
}

Result<std::string> last_n_minutes(const fs::path& dir, ReportInstant now, std::uint64_t minutes) {
  return report_back(dir, now, minutes, 60, "minutes");
}

Result<std::string> last_n_hours(const fs::path& dir, ReportInstant now, std::uint64_t hours) {
  return report_back(dir, now, hours, 3600, "hours");
}

std::vector<std::string> available_dates(const fs::path& dir) {
  std::vector<CivilDate> dates;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "LIVE.md") continue;
    if (auto date = day_log_date(name)) dates.push_back(*date);
  }
  std::sort(dates.begin(), dates.end(), [](const CivilDate& a, const CivilDate& b) { return b < a; });
  std::vector<std::string> out;
  for (const auto& date : dates) out.push_back(format_date(date));
  return out;
}

Result<std::string> range_report(const fs::path& dir, ReportInstant from, ReportInstant to) {
  const auto first = to_local_seconds(from.seconds, from.nanos);
  const auto last = to_local_seconds(to.seconds, to.nanos);
  if (!first || !last) return fail(std::string("the report range cannot be represented as dates and times"));

  // The day logs that exist in the range, oldest first: the same days a walk
  // over every date would read, without visiting the dates that have none.
  std::vector<CivilDate> days;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto date = day_log_date(it->path().filename().string());
    if (date && first->date <= *date && *date <= last->date) days.push_back(*date);
  }
  std::sort(days.begin(), days.end());

  std::string out;
  for (const CivilDate& day : days) {
    const auto text = read_text(dir / (format_date(day) + ".md"));
    if (!text) continue;
    auto part = day_report(*text, day, from, to);
    if (!part) continue;
    if (!out.empty()) out += "\n\n---\n\n";
    out += *part;
  }
  if (out.empty()) {
    return "No activity recorded between " + format_short_bound(*first) + " and " + format_short_bound(*last) + ".";
  }
  return out;
}

}  // namespace talvex::activity
