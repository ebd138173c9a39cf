#pragma once
// Child processes: the one way the program starts outside programs.
//
// A child gets an argument list (never a shell), our environment with
// overrides applied in order, and standard streams that are piped, inherited
// or null. By default each child leads its own process group, gets the
// parent-death signal and is killed with its group when its handle is
// dropped. Our pipe ends are close-on-exec, so a second child never holds
// the first one's pipes open. SIGPIPE is ignored: writing to a child that
// has gone is an error, not our death.
//
// The parent-death signal follows the thread that forks, so every such child
// is forked from one thread that lives as long as the process.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "common/result.h"

namespace talvex::platform {

enum class Stdio { Piped, Inherit, Null };

struct Command {
  std::filesystem::path program;  // a path, or a bare name looked up in PATH
  std::vector<std::string> args;
  // Set over our own environment in this order; a later name wins.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;
  Stdio stdin_mode = Stdio::Piped;
  Stdio stdout_mode = Stdio::Piped;
  Stdio stderr_mode = Stdio::Piped;
  bool die_with_parent = true;  // parent-death signal
  bool kill_on_drop = true;     // dropping the handle kills the group and reaps
  bool new_session = false;     // its own session (detached from our terminal)
  // Off, the child stays in our process group, so the terminal's signals
  // reach it as they reach us, and a kill is for the child alone.
  bool own_group = true;

  Command() = default;
  explicit Command(std::filesystem::path p, std::vector<std::string> a = {})
      : program(std::move(p)), args(std::move(a)) {}
  Command& set_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // normal exit
  std::optional<int> signal;  // ended by a signal
  bool success() const { return code && *code == 0; }
};
// The one text for an exit status: "exit status: 3", "signal: 9 (SIGKILL)".
std::string describe_exit(const ExitStatus& status);
// A spawn error without its " (os error N)" tail: the system's text alone.
std::string_view without_os_error(std::string_view error);

using talvex::Fd;

// Reads lines from a stream: each without its line end ("\n" or "\r\n"),
// bytes that are not valid UTF-8 turned into U+FFFD, so a line never fails
// to read. A last line without a line feed still counts. `cancel` (from any
// thread) makes a waiting or later `next` answer end of stream.
class LineReader {
 public:
  explicit LineReader(Fd fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, or nullopt at end of stream, on a read error or once
  // cancelled.
  std::optional<std::string> next();
  void cancel();

 private:
  bool fill();
  Fd fd_;
  Fd wake_read_;
  Fd wake_write_;
  std::string buffer_;
  bool eof_ = false;
};

// Writes to a child's standard input. A write waits until every byte is
// taken; a child that has gone gives an error.
class PipeWriter {
 public:
  explicit PipeWriter(Fd fd) : fd_(std::move(fd)) {}
  Status write_all(std::string_view bytes);
  void close() { fd_.reset(); }
  bool is_open() const { return static_cast<bool>(fd_); }

 private:
  Fd fd_;
};

class ChildProcess {
 public:
  // Fails with the system error ("No such file or directory (os error 2)")
  // when the program cannot be run.
  static Result<std::unique_ptr<ChildProcess>> spawn(const Command& command);
  ~ChildProcess();  // kills the group and reaps when kill_on_drop was set
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // Our ends of the piped streams, each handed out once (empty when not
  // piped or already taken).
  Fd take_stdin();
  Fd take_stdout();
  Fd take_stderr();

  // SIGKILL to the child's process group (the child alone when it stays in
  // ours); nothing when already reaped.
  Status kill();
  Status signal(int number);  // to the child only
  // Reaps the child; nullopt while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  Result<ExitStatus> wait();
  // Waits at most `limit`; nullopt when it still runs then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);

 private:
  ChildProcess() = default;
  friend struct Forker;
  int pid_ = -1;
  bool kill_on_drop_ = true;
  bool leads_group_ = true;
  Fd stdin_, stdout_, stderr_;
  std::optional<ExitStatus> status_;
};

// What run_and_collect gathered.
struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs a child to its end, writing `input` to its standard input (then
// closing it) while collecting both output streams. When it runs longer
// than `limit` its group is killed and the call fails with
// "timed out after <n> ms".
Result<Output> run_and_collect(Command command, std::string_view input, std::chrono::milliseconds limit);

}  // namespace talvex::platform
