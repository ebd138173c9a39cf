#pragma once
// Child processes: started directly (never through a shell) with piped
// standard streams, and tied to us with the parent-death signal so none
// outlives the program. Stopping them is their owners' job.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::runtime {

struct ProcessOptions {
  std::filesystem::path program;  // a path, or a bare name looked up in PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::map<std::string, std::string> env;  // added to (or replacing in) our environment
  bool pipe_stdin = true;
  // Standard input from the null device instead (when not piped).
  bool null_stdin = false;
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  bool die_with_parent = true;
};

// How a process ended.
struct ExitStatus {
  std::optional<int> code;    // normal exit
  std::optional<int> signal;  // killed by a signal
  bool success() const { return code && *code == 0; }
  std::string describe() const;
};

class ChildProcess {
 public:
  static Result<std::unique_ptr<ChildProcess>> spawn(const ProcessOptions& options);
  ~ChildProcess();  // closes our pipe ends; does not kill

  int pid() const { return pid_; }
  // Our ends of the pipes (-1 when not piped); owned by this object.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();
  // Hands our end of a pipe over to the caller, who closes it (-1 when not
  // piped).
  int release_stdout();
  int release_stderr();
  Status write_stdin(std::string_view bytes);
  // Reads one line from standard output (without the line feed); nullopt at
  // end of stream.
  std::optional<std::string> read_stdout_line();

  Status signal(int number);
  Status kill();  // SIGKILL
  // Reaps the child; nullopt while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  Result<ExitStatus> wait();
  // Waits at most `timeout`; nullopt when it is still running then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);

 private:
  ChildProcess() = default;
  static Result<std::unique_ptr<ChildProcess>> spawn_here(const ProcessOptions& options);
  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<ExitStatus> status_;
  std::string stdout_buffer_;
};

}  // namespace talvex::runtime
