#include "platform/process_table.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/file_io.h"

namespace talvex::platform {
namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Fields of "<pid>/stat": "pid (comm) state ppid ..."; the name is what lies
// between the first "(" and the last ")", so names with ") (" read whole.
bool parse_stat(std::string_view text, std::string& name, std::vector<std::string_view>& rest) {
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  name.assign(text.substr(open + 1, close - open - 1));
  rest.clear();
  std::string_view tail = text.substr(close + 1);
  while (!tail.empty()) {
    const auto start = tail.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    tail.remove_prefix(start);
    const auto end = tail.find_first_of(" \n");
    rest.push_back(tail.substr(0, end));
    if (end == std::string_view::npos) break;
    tail.remove_prefix(end);
  }
  return true;
}

}  // namespace

void SimulatedProcessTable::refresh() {
  std::lock_guard lock(mutex_);
  ++refreshes_;
}

std::vector<ProcessInfo> SimulatedProcessTable::processes() {
  std::lock_guard lock(mutex_);
  return processes_;
}

void SimulatedProcessTable::set_processes(std::vector<ProcessInfo> processes) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(processes);
}

int SimulatedProcessTable::refreshes() {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

ProcfsProcessTable::ProcfsProcessTable(std::filesystem::path root)
    : root_(std::move(root)), ticks_per_second_(sysconf(_SC_CLK_TCK)), page_size_(sysconf(_SC_PAGESIZE)) {
  if (ticks_per_second_ <= 0) ticks_per_second_ = 100;
  if (page_size_ <= 0) page_size_ = 4096;
}

void ProcfsProcessTable::refresh() {
  double uptime = 0;
  if (auto text = read_small_file(root_ / "uptime")) {
    std::istringstream in(*text);
    in >> uptime;
    if (!in || !std::isfinite(uptime)) uptime = 0;
  }
  std::uint64_t boot_time = 0;
  if (auto text = read_small_file(root_ / "stat")) {
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("btime ", 0) == 0 && !parse_number(std::string_view(line).substr(6), boot_time)) boot_time = 0;
    }
  }

  std::map<std::uint32_t, Sample> samples;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    std::uint32_t pid = 0;
    const std::string file_name = it->path().filename().string();
    if (!parse_number(std::string_view(file_name), pid)) continue;
    const auto text = read_small_file(it->path() / "stat");
    if (!text) continue;  // gone meanwhile
    Sample sample;
    std::vector<std::string_view> fields;
    // After the name: state is field 3, utime 14, stime 15, starttime 22,
    // rss 24 (1-based in the kernel's numbering).
    if (!parse_stat(*text, sample.name, fields) || fields.size() < 22) continue;
    std::uint64_t utime = 0, stime = 0;
    std::int64_t rss = 0;
    if (!parse_number(fields[11], utime) || !parse_number(fields[12], stime) ||
        !parse_number(fields[19], sample.start_ticks) || !parse_number(fields[21], rss)) {
      continue;
    }
    sample.ticks = utime + stime;
    sample.rss_pages = rss < 0 ? 0 : static_cast<std::uint64_t>(rss);
    samples.emplace(pid, std::move(sample));
  }

  std::lock_guard lock(mutex_);
  previous_ = std::move(current_);
  current_ = std::move(samples);
  previous_uptime_ = uptime_;
  uptime_ = uptime;
  boot_time_ = boot_time;
}

std::vector<ProcessInfo> ProcfsProcessTable::processes() {
  std::lock_guard lock(mutex_);
  const double elapsed = uptime_ - previous_uptime_;
  std::vector<ProcessInfo> out;
  out.reserve(current_.size());
  for (const auto& [pid, sample] : current_) {
    ProcessInfo info;
    info.pid = pid;
    info.name = sample.name;
    info.resident_bytes = sample.rss_pages * static_cast<std::uint64_t>(page_size_);
    if (boot_time_ > 0) info.start_time = boot_time_ + sample.start_ticks / static_cast<std::uint64_t>(ticks_per_second_);
    const auto before = previous_.find(pid);
    if (elapsed > 0 && before != previous_.end() && before->second.start_ticks == sample.start_ticks &&
        sample.ticks >= before->second.ticks) {
      const double busy = static_cast<double>(sample.ticks - before->second.ticks) / static_cast<double>(ticks_per_second_);
      const double percent = busy / elapsed * 100.0;
      if (std::isfinite(percent)) info.cpu_percent = static_cast<float>(percent);
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace talvex::platform
