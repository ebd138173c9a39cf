#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unicode.h"

extern char** environ;

namespace talvex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The system's text with its number, as callers show it: "Permission denied
// (os error 13)".
std::string errno_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    default: return nullptr;
  }
}

// Runs fork/exec on one thread that never ends (see the header).
class ForkThread {
 public:
  static ForkThread& instance() {
    static ForkThread* thread = new ForkThread();  // never destroyed: children start until exit
    return *thread;
  }
  template <typename F>
  auto run(F work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto future = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([&task] { task(); });
    }
    cv_.notify_one();
    return future.get();
  }

 private:
  ForkThread() {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "talvex-fork");
      while (true) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          cv_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

// The value PATH will have in the child: the last override, else ours.
std::string child_path(const Command& command) {
  std::optional<std::string> path;
  for (const auto& [name, value] : command.env) {
    if (name == "PATH") path = value;
  }
  if (path) return *path;
  const char* ours = std::getenv("PATH");
  return ours ? ours : "/usr/local/bin:/usr/bin:/bin";
}

std::vector<std::string> candidates(const Command& command) {
  const std::string program = command.program.string();
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> out;
  const std::string search = child_path(command);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    out.push_back(dir + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

int wait_raw(int pid, int options, int& raw) {
  int r;
  do {
    r = ::waitpid(pid, &raw, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string describe_exit(const ExitStatus& status) {
  if (status.code) return "exit status: " + std::to_string(*status.code);
  if (status.signal) {
    std::string text = "signal: " + std::to_string(*status.signal);
    if (const char* name = signal_name(*status.signal)) text += std::string(" (") + name + ")";
    return text;
  }
  return "unknown exit";
}

std::string_view without_os_error(std::string_view error) {
  const std::size_t at = error.rfind(" (os error ");
  if (at != std::string_view::npos && error.ends_with(')')) error = error.substr(0, at);
  return error;
}

LineReader::LineReader(Fd fd) : fd_(std::move(fd)) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = Fd(p[0]);
    wake_write_ = Fd(p[1]);
  }
}

LineReader::~LineReader() = default;

void LineReader::cancel() {
  if (wake_write_) {
    const char byte = 1;
    (void)!::write(wake_write_.get(), &byte, 1);
  }
}

bool LineReader::fill() {
  if (eof_ || !fd_) return false;
  pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
  const nfds_t count = wake_read_ ? 2 : 1;
  while (true) {
    const int r = ::poll(fds, count, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (count == 2 && (fds[1].revents & POLLIN))) {
      eof_ = true;
      return false;
    }
    break;
  }
  char chunk[65536];
  ssize_t n;
  do {
    n = ::read(fd_.get(), chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> LineReader::next() {
  std::size_t searched = 0;
  while (true) {
    if (const std::size_t nl = buffer_.find('\n', searched); nl != std::string::npos) {
      std::size_t end = nl;
      if (end > 0 && buffer_[end - 1] == '\r') --end;
      std::string line = unicode::to_utf8_lossy(std::string_view(buffer_).substr(0, end));
      buffer_.erase(0, nl + 1);
      return line;
    }
    searched = buffer_.size();
    if (!fill()) break;
  }
  if (buffer_.empty()) return std::nullopt;
  std::string_view rest = buffer_;
  if (rest.ends_with('\r')) rest.remove_suffix(1);
  std::string line = unicode::to_utf8_lossy(rest);
  buffer_.clear();
  return line;
}

Status PipeWriter::write_all(std::string_view bytes) {
  ignore_sigpipe();
  if (!fd_) return fail("standard input is closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd_.get(), POLLOUT, 0};
        (void)::poll(&p, 1, -1);
        continue;
      }
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

struct Forker {
  static Result<std::unique_ptr<ChildProcess>> spawn_here(const Command& command) {
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argv_storage;
    argv_storage.push_back(command.program.string());
    argv_storage.insert(argv_storage.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Our environment, then each override in order; a later name replaces.
    std::vector<std::string> env_storage;
    for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
    for (const auto& [name, value] : command.env) {
      const std::string prefix = name + "=";
      std::erase_if(env_storage, [&](const std::string& entry) { return entry.starts_with(prefix); });
      env_storage.push_back(prefix + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::vector<std::string> programs = candidates(command);
    const std::string cwd = command.cwd ? command.cwd->string() : std::string();

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    Fd devnull;
    const auto cleanup = [&] {
      for (int* p : {in, out, err, report}) {
        for (int i = 0; i < 2; ++i) {
          if (p[i] >= 0) ::close(p[i]);
          p[i] = -1;
        }
      }
    };
    const auto wants = [](Stdio mode) { return mode == Stdio::Piped; };
    if ((wants(command.stdin_mode) && ::pipe2(in, O_CLOEXEC) != 0) ||
        (wants(command.stdout_mode) && ::pipe2(out, O_CLOEXEC) != 0) ||
        (wants(command.stderr_mode) && ::pipe2(err, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
      const int e = errno;
      cleanup();
      return fail(errno_text(e));
    }
    if (command.stdin_mode == Stdio::Null || command.stdout_mode == Stdio::Null ||
        command.stderr_mode == Stdio::Null) {
      devnull = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    }
    const int null_fd = devnull.get();
    const int child_in = command.stdin_mode == Stdio::Piped ? in[0] : command.stdin_mode == Stdio::Null ? null_fd : -1;
    const int child_out =
        command.stdout_mode == Stdio::Piped ? out[1] : command.stdout_mode == Stdio::Null ? null_fd : -1;
    const int child_err =
        command.stderr_mode == Stdio::Piped ? err[1] : command.stderr_mode == Stdio::Null ? null_fd : -1;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int e = errno;
      cleanup();
      return fail(errno_text(e));
    }
    if (pid == 0) {
      if (command.new_session) {
        ::setsid();
      } else if (command.own_group) {
        ::setpgid(0, 0);
      }
      if (command.die_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
      }
      // Ignored signals and the mask survive exec; the child starts clean.
      ::signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (child_in >= 0) ::dup2(child_in, STDIN_FILENO);
      if (child_out >= 0) ::dup2(child_out, STDOUT_FILENO);
      if (child_err >= 0) ::dup2(child_err, STDERR_FILENO);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
      }
      int e = ENOENT;
      for (const auto& c : programs) {
        ::execve(c.c_str(), argv.data(), envp.data());
        if (errno != ENOENT) e = errno;
      }
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    // Also set here, so the group exists before anyone signals it.
    if (!command.new_session && command.own_group) ::setpgid(pid, pid);
    ::close(report[1]);
    report[1] = -1;
    int child_errno = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof child_errno) {
      int raw;
      wait_raw(pid, 0, raw);
      cleanup();
      return fail(errno_text(child_errno));
    }
    auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
    child->pid_ = pid;
    child->kill_on_drop_ = command.kill_on_drop;
    child->leads_group_ = command.new_session || command.own_group;
    child->stdin_ = Fd(std::exchange(in[1], -1));
    child->stdout_ = Fd(std::exchange(out[0], -1));
    child->stderr_ = Fd(std::exchange(err[0], -1));
    cleanup();
    return child;
  }
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const Command& command) {
  ignore_sigpipe();
  if (command.die_with_parent) return ForkThread::instance().run([&] { return Forker::spawn_here(command); });
  return Forker::spawn_here(command);
}

ChildProcess::~ChildProcess() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ <= 0) return;
  if (kill_on_drop_) {
    if (leads_group_) ::kill(-pid_, SIGKILL);
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int raw;
      wait_raw(pid_, 0, raw);
    }
  } else if (!status_) {
    // Left running on purpose; reaped when it ends so no zombie stays.
    std::thread([pid = pid_] {
      int raw;
      wait_raw(pid, 0, raw);
    }).detach();
  }
}

Fd ChildProcess::take_stdin() { return std::move(stdin_); }
Fd ChildProcess::take_stdout() { return std::move(stdout_); }
Fd ChildProcess::take_stderr() { return std::move(stderr_); }

Status ChildProcess::signal(int number) {
  if (status_) return {};
  if (::kill(pid_, number) != 0 && errno != ESRCH) return fail(errno_text(errno));
  return {};
}

Status ChildProcess::kill() {
  if (status_) return {};
  const bool group = leads_group_ && ::kill(-pid_, SIGKILL) == 0;
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH && !group) return fail(errno_text(errno));
  return {};
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  const int r = wait_raw(pid_, WNOHANG, raw);
  if (r < 0) return fail(errno_text(errno));
  if (r == 0) return std::optional<ExitStatus>();
  status_ = decode(raw);
  return status_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  if (wait_raw(pid_, 0, raw) < 0) return fail(errno_text(errno));
  status_ = decode(raw);
  return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // A process descriptor becomes readable when the child ends; without one
  // (old kernels) we look in short steps.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  while (true) {
    auto r = try_wait();
    if (!r.ok() || r->has_value()) return r;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

Result<Output> run_and_collect(Command command, std::string_view input, std::chrono::milliseconds limit) {
  command.stdin_mode = Stdio::Piped;
  command.stdout_mode = Stdio::Piped;
  command.stderr_mode = Stdio::Piped;
  command.kill_on_drop = true;
  TALVEX_TRY_ASSIGN(auto started, ChildProcess::spawn(command));
  auto& child = *started;
  const auto deadline = Clock::now() + limit;
  Fd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();
  if (input.empty()) in.reset();
  if (in) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  Output output;
  const auto timed_out = [&]() -> Result<Output> {
    (void)child.kill();
    (void)child.wait();
    return fail("timed out after " + std::to_string(limit.count()) + " ms");
  };
  while (in || out || err) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timed_out();
    pollfd fds[3];
    nfds_t count = 0;
    Fd* owners[3];
    if (in) fds[count] = {in.get(), POLLOUT, 0}, owners[count++] = &in;
    if (out) fds[count] = {out.get(), POLLIN, 0}, owners[count++] = &out;
    if (err) fds[count] = {err.get(), POLLIN, 0}, owners[count++] = &err;
    const int r = ::poll(fds, count, static_cast<int>(left.count()) + 1);
    if (r < 0 && errno != EINTR) return fail(errno_text(errno));
    for (nfds_t i = 0; i < count && r > 0; ++i) {
      if (!fds[i].revents) continue;
      Fd& fd = *owners[i];
      if (&fd == &in) {
        const ssize_t n = ::write(fd.get(), input.data(), input.size());
        if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) fd.reset();
        continue;
      }
      char chunk[16384];
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        (&fd == &out ? output.stdout_bytes : output.stderr_bytes).append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  TALVEX_TRY_ASSIGN(auto status, child.wait_for(std::max(left, std::chrono::milliseconds(0))));
  if (!status.has_value()) return timed_out();
  output.status = *status;
  return output;
}

}  // namespace talvex::platform
