#pragma once
// The system's process table: refresh it, then read every process with its
// CPU use since the previous refresh, its resident memory and its start time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talvex::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;
  float cpu_percent = 0;        // of one core, since the previous refresh; never NaN
  std::uint64_t resident_bytes = 0;
  std::uint64_t start_time = 0;  // Unix seconds; 0 when unknown
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual void refresh() = 0;
  // The processes as of the latest refresh.
  virtual std::vector<ProcessInfo> processes() = 0;
};

// Stand-in: answers the list the test set, counts refreshes. Thread-safe.
class SimulatedProcessTable final : public ProcessTable {
 public:
  void refresh() override;
  std::vector<ProcessInfo> processes() override;

  void set_processes(std::vector<ProcessInfo> processes);
  int refreshes();

 private:
  std::mutex mutex_;
  std::vector<ProcessInfo> processes_;
  int refreshes_ = 0;
};

// Reads a proc file system mounted at `root` ("/proc" for the real one):
// "stat" (btime), "uptime", and each "<pid>/stat". CPU use is the process's
// ticks between two refreshes over the uptime that passed; a process that
// vanished while being read is left out.
class ProcfsProcessTable final : public ProcessTable {
 public:
  explicit ProcfsProcessTable(std::filesystem::path root = "/proc");
  void refresh() override;
  std::vector<ProcessInfo> processes() override;

 private:
  struct Sample {
    std::string name;
    std::uint64_t ticks = 0;
    std::uint64_t start_ticks = 0;
    std::uint64_t rss_pages = 0;
  };

  std::filesystem::path root_;
  long ticks_per_second_;
  long page_size_;
  std::mutex mutex_;
  double uptime_ = 0;
  double previous_uptime_ = 0;
  std::uint64_t boot_time_ = 0;
  std::map<std::uint32_t, Sample> current_;
  std::map<std::uint32_t, Sample> previous_;
};

}  // namespace talvex::platform
