#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "common/log.h"
#include "runtime/backend.h"
#include "runtime/signals.h"

namespace talvex::runtime {
namespace {

// The write end of the signal pipe of the loop that watches signals; only
// an async-signal-safe write happens in the handler.
std::atomic<int> g_signal_write_fd{-1};

void on_termination_signal(int number) {
  const int saved = errno;
  const int fd = g_signal_write_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend() {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      signal_read_fd_ = fds[0];
      signal_write_fd_ = fds[1];
    }
  }

  ~HeadlessBackend() override {
    int expected = signal_write_fd_;
    g_signal_write_fd.compare_exchange_strong(expected, -1);
    if (signal_fd_ >= 0 && pthread_equal(pthread_self(), watching_thread_)) {
      ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    }
    for (int fd : {wake_fd_, signal_read_fd_, signal_write_fd_, signal_fd_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void run(const std::function<void()>& drain, const std::function<bool()>& should_stop) override {
    while (true) {
      drain();
      if (should_stop()) return;
      // Unused entries have fd -1, which poll passes over.
      pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {signal_read_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
      const int n = ::poll(fds, 3, -1);
      if (n < 0 && errno != EINTR) {
        log::error("talvex_lib::runtime", "the main loop cannot wait: {}", std::strerror(errno));
        return;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] const auto r = ::read(wake_fd_, &count, sizeof count);
      }
      if (signal_read_fd_ >= 0 && (fds[1].revents & POLLIN)) {
        unsigned char byte;
        while (::read(signal_read_fd_, &byte, 1) == 1) {
          if (on_signal_) on_signal_(byte);
        }
      }
      if (signal_fd_ >= 0 && (fds[2].revents & POLLIN)) {
        signalfd_siginfo info;
        while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          if (on_signal_) on_signal_(static_cast<int>(info.ssi_signo));
        }
      }
    }
  }

  void wake() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }

  void watch_termination_signals(std::function<void(int)> on_signal) override {
    on_signal_ = std::move(on_signal);
    if (signal_write_fd_ < 0) return;
    g_signal_write_fd.store(signal_write_fd_);
    struct sigaction action {};
    action.sa_handler = &on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // The main thread takes the signals from a descriptor, so none depends
    // on a handler interrupting it at the right moment; the runtime's own
    // threads block them too, so one meant for us stays pending for it. A
    // thread of some library that does not block them still has the pipe.
    if (signal_fd_ >= 0) return;
    const sigset_t termination = termination_signals();
    signal_fd_ = ::signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) return;
    watching_thread_ = pthread_self();
    ::pthread_sigmask(SIG_BLOCK, &termination, &saved_mask_);
  }

 private:
  int wake_fd_ = -1;
  int signal_read_fd_ = -1;
  int signal_write_fd_ = -1;
  int signal_fd_ = -1;
  pthread_t watching_thread_{};
  sigset_t saved_mask_{};
  std::function<void(int)> on_signal_;  // main thread only
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace talvex::runtime
