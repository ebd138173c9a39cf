#include "platform/desktop_windows.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "common/fd.h"
#include "platform/x11_connection.h"

namespace talvex::platform {
namespace {

class NoDesktopWindows final : public DesktopWindows {
 public:
  std::optional<std::string> frontmost() override { return std::nullopt; }
  std::optional<std::string> visible_windows() override { return std::nullopt; }
};

class X11DesktopWindows final : public DesktopWindows {
  struct ActiveWindow {
    x11::WindowId window = 0;
    std::optional<std::string> title;
    std::optional<std::pair<std::string, std::string>> names;
    std::optional<int> pid;
  };

 public:
  X11DesktopWindows(std::string display_name, std::string own_identifier)
      : display_name_(std::move(display_name)),
        own_identifier_(std::move(own_identifier)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  std::optional<std::string> frontmost() override {
    return ask([](const x11::Connection& c) -> std::optional<std::string> {
      const auto active = read_active(c);
      if (!active) return std::nullopt;
      std::string pid;
      if (active->pid) pid = std::to_string(*active->pid);
      return application(active->names) + "|||" + pid + "|||" + active->title.value_or("");
    });
  }

  // Read again only when the server told of a change to a property of the
  // root (which names the active window) or of the window in front: the
  // reporter asks twice a second, and while nothing changes an answer then
  // costs no round trip to the server.
  std::optional<FrontmostApplication> frontmost_application() override {
    return ask([this](const x11::Connection& c) -> std::optional<FrontmostApplication> {
      if (front_known_ && !c.take_changes()) return front_;
      front_known_ = false;
      if (!root_watched_) root_watched_ = c.watch_properties(c.root());
      auto active = read_active(c);
      if (active && active->window != front_window_) {
        if (front_window_) c.watch_properties(front_window_, false);
        front_window_ = 0;
        // Watched before it is read again, so no change after the reading
        // goes unheard.
        if (c.watch_properties(active->window)) front_window_ = active->window;
        active = read_active(c);
      }
      front_ = active ? std::optional(application_of(c, *active)) : std::nullopt;
      front_known_ = root_watched_ && (!active || active->window == front_window_);
      return front_;
    });
  }

  std::optional<std::string> visible_windows() override {
    return ask([](const x11::Connection& c) { return read_windows(c); });
  }

  bool tells_of_changes() override {
    // A wait under way holds the lock: then it can.
    std::unique_lock lock(watch_mutex_, std::try_to_lock);
    return !lock.owns_lock() || open_watch();
  }

  // On a connection of its own, which only this waits on: the server's
  // notes of changes come to the connection that asked for them, and one
  // that others ask questions on would have them read by whoever asks.
  void wait_for_change(std::chrono::milliseconds limit) override {
    std::lock_guard lock(watch_mutex_);
    if (!open_watch()) return;
    x11::WindowId front = 0;
    {
      std::lock_guard ask_lock(mutex_);
      front = front_window_;
    }
    if (front != watched_front_) {
      if (watched_front_) watch_->watch_properties(watched_front_, false);
      watched_front_ = front && watch_->watch_properties(front) ? front : 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (watch_->take_changes()) {
        std::lock_guard ask_lock(mutex_);
        front_known_ = false;
        return;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fds[2] = {{watch_->fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // The server went: no more waiting, the caller asks on its own.
        watch_.reset();
        watch_failed_ = true;
        return;
      }
    }
  }

  void interrupt_waits() override {
    if (!wake_) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  // One connection kept for every question, asked under a lock: the
  // reporter asks twice a second, and a connection's set-up and atom
  // look-ups cost more than the questions. Opened again on the next
  // question when it could not be.
  template <typename Read>
  auto ask(Read read) -> decltype(read(std::declval<const x11::Connection&>())) {
    std::lock_guard lock(mutex_);
    if (!connection_) {
      auto opened = x11::Connection::open(display_name_);
      if (!opened.ok()) return std::nullopt;
      connection_ = std::move(opened).value();
    }
    return read(*connection_);
  }

  FrontmostApplication application_of(const x11::Connection& c, const ActiveWindow& active) const {
    FrontmostApplication app;
    app.pid = active.pid;
    app.name = application(active.names);
    if (!own_identifier_.empty() && active.pid && *active.pid == ::getpid()) {
      app.bundle_id = own_identifier_;
    } else if (auto id = c.utf8_property(active.window, "_GTK_APPLICATION_ID"); id && !id->empty()) {
      app.bundle_id = *id;
    } else if (active.names) {
      app.bundle_id = active.names->first;
    }
    return app;
  }

  static std::optional<std::string> read_windows(const x11::Connection& c) {
    std::vector<x11::WindowId> windows;
    if (auto clients = c.longs(c.root(), "_NET_CLIENT_LIST")) {
      windows.assign(clients->begin(), clients->end());
    } else {
      windows = c.mapped_top_levels();  // no window manager
    }
    std::string out;
    for (x11::WindowId window : windows) {
      const auto name = c.window_name(window);
      if (!name || name->empty()) continue;
      if (!out.empty()) out += ", ";
      out += application(c.window_class(window)) + "|||" + *name;
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  // The class names the application; the instance when there is no class.
  static std::string application(const std::optional<std::pair<std::string, std::string>>& names) {
    if (!names) return {};
    return names->second.empty() ? names->first : names->second;
  }

  // The window _NET_ACTIVE_WINDOW names; none when there is none, or it is
  // gone or tells nothing.
  static std::optional<ActiveWindow> read_active(const x11::Connection& c) {
    const auto active = c.longs(c.root(), "_NET_ACTIVE_WINDOW");
    if (!active || active->empty() || active->front() == 0) return std::nullopt;
    ActiveWindow out;
    out.window = active->front();
    out.title = c.window_name(out.window);
    out.names = c.window_class(out.window);
    if (!out.title && !out.names) return std::nullopt;
    out.pid = c.window_pid(out.window);
    return out;
  }

  std::string display_name_;
  std::string own_identifier_;
  std::mutex mutex_;
  std::unique_ptr<x11::Connection> connection_;
  // The last answer, and what is watched for changes to it.
  std::optional<FrontmostApplication> front_;
  bool front_known_ = false;
  bool root_watched_ = false;
  x11::WindowId front_window_ = 0;

  // The waits' own connection and the descriptor that ends them.
  bool open_watch() {
    if (!wake_) return false;
    if (watch_) return true;
    if (watch_failed_) return false;
    auto opened = x11::Connection::open(display_name_);
    if (!opened.ok() || !(*opened)->watch_properties((*opened)->root())) {
      watch_failed_ = true;
      return false;
    }
    watch_ = std::move(opened).value();
    return true;
  }
  std::mutex watch_mutex_;
  std::unique_ptr<x11::Connection> watch_;
  bool watch_failed_ = false;
  x11::WindowId watched_front_ = 0;
  const Fd wake_;
};

}  // namespace

std::optional<std::string> SimulatedDesktopWindows::frontmost() {
  std::lock_guard lock(mutex_);
  return frontmost_;
}

std::optional<std::string> SimulatedDesktopWindows::visible_windows() {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::optional<FrontmostApplication> SimulatedDesktopWindows::frontmost_application() {
  std::lock_guard lock(mutex_);
  ++application_queries_;
  return application_;
}

void SimulatedDesktopWindows::set_frontmost_application(std::optional<FrontmostApplication> application) {
  std::lock_guard lock(mutex_);
  application_ = std::move(application);
  ++changes_;
  changed_.notify_all();
}

bool SimulatedDesktopWindows::tells_of_changes() {
  std::lock_guard lock(mutex_);
  return tells_;
}

void SimulatedDesktopWindows::wait_for_change(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ++waits_;
  if (!tells_) return;
  const int seen = changes_;
  changed_.wait_for(lock, limit, [&] { return interrupted_ || changes_ != seen; });
}

void SimulatedDesktopWindows::interrupt_waits() {
  std::lock_guard lock(mutex_);
  interrupted_ = true;
  changed_.notify_all();
}

void SimulatedDesktopWindows::set_tells_of_changes(bool tells) {
  std::lock_guard lock(mutex_);
  tells_ = tells;
}

int SimulatedDesktopWindows::waits() {
  std::lock_guard lock(mutex_);
  return waits_;
}

int SimulatedDesktopWindows::frontmost_application_queries() {
  std::lock_guard lock(mutex_);
  return application_queries_;
}

void SimulatedDesktopWindows::set_frontmost(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(text);
}

void SimulatedDesktopWindows::set_visible_windows(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(text);
}

std::unique_ptr<DesktopWindows> make_x11_desktop_windows(std::string display_name, std::string own_identifier) {
  return std::make_unique<X11DesktopWindows>(std::move(display_name), std::move(own_identifier));
}

std::unique_ptr<DesktopWindows> default_desktop_windows(std::string own_identifier) {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return make_x11_desktop_windows({}, std::move(own_identifier));
  return std::make_unique<NoDesktopWindows>();
}

}  // namespace talvex::platform
