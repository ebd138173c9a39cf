#include "runtime/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace talvex::runtime {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) return "signal: " + std::to_string(*signal);
  return "unknown exit";
}

// The parent-death signal fires when the thread that forked ends, not the
// process; so children that must die with us are forked from one thread
// that lives as long as the process.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner();  // never destroyed: children may be started until exit
    return *spawner;
  }
  template <typename F>
  auto run(F work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto future = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.emplace_back(std::move(task));
    }
    cv_.notify_one();
    return future.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "talvex-spawner");
      while (true) {
        std::packaged_task<Result<std::unique_ptr<ChildProcess>>()> task;
        {
          std::unique_lock lock(mutex_);
          cv_.wait(lock, [this] { return !queue_.empty(); });
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<Result<std::unique_ptr<ChildProcess>>()>> queue_;
};

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const ProcessOptions& options) {
  if (options.die_with_parent) return Spawner::instance().run([&] { return spawn_here(options); });
  return spawn_here(options);
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn_here(const ProcessOptions& options) {
  // Everything the child needs is built before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argv_storage;
  argv_storage.push_back(options.program.string());
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string key = entry.substr(0, entry.find('='));
    if (!options.env.count(key)) env_storage.push_back(entry);
  }
  for (const auto& [k, v] : options.env) env_storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string path_search;
  if (const char* p = std::getenv("PATH")) path_search = p;
  std::vector<std::string> candidates;
  const std::string program = options.program.string();
  if (program.find('/') != std::string::npos) {
    candidates.push_back(program);
  } else {
    std::size_t start = 0;
    while (start <= path_search.size()) {
      const std::size_t end = path_search.find(':', start);
      std::string dir = path_search.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (dir.empty()) dir = ".";
      candidates.push_back(dir + "/" + program);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  const auto cleanup = [&] {
    for (int* p : {in, out, err, report}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) || (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) ||
      (options.pipe_stderr && ::pipe2(err, O_CLOEXEC) != 0) || ::pipe2(report, O_CLOEXEC) != 0) {
    cleanup();
    return fail(errno_text("failed to create pipes"));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    cleanup();
    return fail(errno_text("failed to start process"));
  }
  if (pid == 0) {
    if (options.die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    if (in[0] >= 0) {
      ::dup2(in[0], STDIN_FILENO);
    } else if (options.null_stdin) {
      const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    }
    if (out[1] >= 0) ::dup2(out[1], STDOUT_FILENO);
    if (err[1] >= 0) ::dup2(err[1], STDERR_FILENO);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      const int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    int e = ENOENT;
    for (const auto& c : candidates) {
      ::execve(c.c_str(), argv.data(), envp.data());
      if (errno != ENOENT) e = errno;
    }
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  close_fd(report[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n == sizeof child_errno) {
    int raw;
    ::waitpid(pid, &raw, 0);
    cleanup();
    return fail("failed to start " + program + ": " + std::strerror(child_errno));
  }
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  child->stdin_fd_ = in[1];
  child->stdout_fd_ = out[0];
  child->stderr_fd_ = err[0];
  return child;
}

ChildProcess::~ChildProcess() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

int ChildProcess::release_stdout() { return std::exchange(stdout_fd_, -1); }
int ChildProcess::release_stderr() { return std::exchange(stderr_fd_, -1); }

Status ChildProcess::write_stdin(std::string_view bytes) {
  if (stdin_fd_ < 0) return fail("standard input is closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("failed to write to the process"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::optional<std::string> ChildProcess::read_stdout_line() {
  while (true) {
    if (const std::size_t nl = stdout_buffer_.find('\n'); nl != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, nl);
      stdout_buffer_.erase(0, nl + 1);
      return line;
    }
    if (stdout_fd_ < 0) break;
    char buf[4096];
    const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_fd(stdout_fd_);
      break;
    }
    stdout_buffer_.append(buf, static_cast<std::size_t>(n));
  }
  if (stdout_buffer_.empty()) return std::nullopt;
  return std::exchange(stdout_buffer_, {});
}

Status ChildProcess::signal(int number) {
  if (status_) return {};
  if (::kill(pid_, number) != 0 && errno != ESRCH) return fail(errno_text("failed to signal the process"));
  return {};
}

Status ChildProcess::kill() { return signal(SIGKILL); }

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r < 0) return fail(errno_text("failed to wait for the process"));
  if (r == 0) return std::optional<ExitStatus>();
  status_ = decode(raw);
  return status_;
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(errno_text("failed to wait for the process"));
  status_ = decode(raw);
  return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  // A pidfd would avoid polling; waiting in short steps keeps this portable
  // to older kernels.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto r = try_wait();
    if (!r.ok() || r->has_value()) return r;
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace talvex::runtime
