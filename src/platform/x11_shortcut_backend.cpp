// Key grabs on the X root window. One service thread holds a connection of
// its own and does every X call; callers hand it grabs and wait.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "common/fd.h"
#include "common/log.h"
#include "platform/shortcut_backend.h"
#include "platform/x11_connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// Xlib's macro would shadow our own type.
#undef Status

namespace talvex::platform {
namespace {

constexpr const char* kX11ShortcutBackendTarget = "talvex_lib::runtime::global_shortcut";
constexpr const char* kService = "global-shortcut";
constexpr auto kAnswerDeadline = std::chrono::seconds(5);

// Linux input event codes, in the order of Key: keys go by position, so a
// chord stays on the same key whatever the layout.
constexpr std::array<unsigned, 49> kEvdevCodes = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // KeyA..KeyM
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // KeyN..KeyZ
    11, 2,  3,  4,  5,  6,  7,  8,  9,  10,              // Digit0..Digit9
    82, 79, 80, 81, 75, 76, 77, 71, 72, 73,              // Numpad0..Numpad9
    52, 83, 1,                                           // Period, NumpadDecimal, Escape
};
static_assert(kEvdevCodes.size() == static_cast<std::size_t>(Key::Escape) + 1);

// Caps Lock (Lock) or Num Lock (Mod2) being on would hide a plain grab.
constexpr std::array<unsigned, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned x_modifiers(std::uint8_t mods) {
  unsigned out = 0;
  if (mods & modifier::kShift) out |= ShiftMask;
  if (mods & modifier::kControl) out |= ControlMask;
  if (mods & modifier::kAlt) out |= Mod1Mask;
  if (mods & modifier::kSuper) out |= Mod4Mask;
  return out;
}

std::uint8_t chord_modifiers(unsigned state) {
  std::uint8_t out = 0;
  if (state & ShiftMask) out |= modifier::kShift;
  if (state & ControlMask) out |= modifier::kControl;
  if (state & Mod1Mask) out |= modifier::kAlt;
  if (state & Mod4Mask) out |= modifier::kSuper;
  return out;
}

std::optional<Key> key_at(unsigned keycode) {
  for (std::size_t i = 0; i < kEvdevCodes.size(); ++i) {
    if (kEvdevCodes[i] + 8 == keycode) return static_cast<Key>(i);
  }
  return std::nullopt;
}

}  // namespace

unsigned x11_keycode(Key key) { return kEvdevCodes[static_cast<std::size_t>(key)] + 8; }

struct X11ShortcutBackend::Impl {
  using Job = std::function<void(bool live)>;

  std::unique_ptr<x11::Connection> connection;
  Fd wake_fd;
  bool detectable_repeat = false;
  std::atomic<std::uint64_t> repeats{0};
  std::atomic<std::thread::id> service_thread{};

  std::mutex mutex;
  std::deque<Job> jobs;  // under mutex
  bool started = false;  // under mutex
  bool closed = false;   // under mutex
  bool close_requested = false;  // under mutex
  std::shared_ptr<Listener> listener;  // under mutex

  // The service thread's alone.
  std::set<Chord> grabbed;
  std::map<unsigned, Chord> down;  // keycode -> the chord it pressed

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd.get(), &one, sizeof one);
  }

  // No job runs against X any more; those waiting are answered.
  void close() {
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex);
      closed = true;
      left = std::exchange(jobs, {});
    }
    for (auto& job : left) job(false);
  }

  Status call(std::function<Status()> work) {
    if (std::this_thread::get_id() == service_thread.load()) return work();
    auto promise = std::make_shared<std::promise<Status>>();
    auto answer = promise->get_future();
    {
      std::lock_guard lock(mutex);
      if (!started) return fail("the shortcut backend is not started");
      if (closed) return fail("the shortcut backend has stopped");
      jobs.push_back([promise, work = std::move(work)](bool live) {
        promise->set_value(live ? work() : Status(fail("the shortcut backend has stopped")));
      });
    }
    wake();
    if (answer.wait_for(kAnswerDeadline) != std::future_status::ready) return fail("the shortcut backend did not answer");
    return answer.get();
  }

  Status grab(const Chord& chord) {
    if (grabbed.contains(chord)) return fail(chord.to_string() + " is already registered");
    Display* d = connection->display();
    const Window root = connection->root();
    const int code = static_cast<int>(x11_keycode(chord.key));
    const unsigned mods = x_modifiers(chord.modifiers);
    (void)connection->take_error();
    for (std::size_t i = 0; i < kLockVariants.size(); ++i) {
      XGrabKey(d, code, mods | kLockVariants[i], root, False, GrabModeAsync, GrabModeAsync);
      if (auto error = connection->take_error_text()) {
        for (std::size_t j = 0; j < i; ++j) XUngrabKey(d, code, mods | kLockVariants[j], root);
        (void)connection->take_error();
        return fail(fmt::format("{} is held by another program: {}", chord.to_string(), *error));
      }
    }
    grabbed.insert(chord);
    return {};
  }

  Status ungrab(const Chord& chord) {
    if (!grabbed.contains(chord)) return fail(chord.to_string() + " is not registered");
    Display* d = connection->display();
    const int code = static_cast<int>(x11_keycode(chord.key));
    const unsigned mods = x_modifiers(chord.modifiers);
    for (unsigned variant : kLockVariants) XUngrabKey(d, code, mods | variant, connection->root());
    grabbed.erase(chord);
    std::erase_if(down, [&](const auto& entry) { return entry.second == chord; });
    if (auto error = connection->take_error_text()) return fail(chord.to_string() + ": " + *error);
    return {};
  }

  void deliver(const Chord& chord, KeyState state) {
    std::shared_ptr<Listener> to;
    {
      std::lock_guard lock(mutex);
      to = listener;
    }
    if (to) (*to)(chord, state);
  }

  // Without detectable auto-repeat a held key arrives as release and press
  // pairs with one time stamp; answers whether `release` is one of those.
  bool repeat_pair(const XKeyEvent& release) {
    Display* d = connection->display();
    if (detectable_repeat || XEventsQueued(d, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(d, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.keycode || next.xkey.time != release.time) return false;
    XNextEvent(d, &next);
    return true;
  }

  void handle(XEvent& event) {
    if (event.type == KeyPress) {
      const unsigned code = event.xkey.keycode;
      if (down.contains(code)) {
        repeats.fetch_add(1);
        return;
      }
      const auto key = key_at(code);
      if (!key) return;
      const Chord chord{chord_modifiers(event.xkey.state), *key};
      if (!grabbed.contains(chord)) return;
      down[code] = chord;
      deliver(chord, KeyState::Pressed);
    } else if (event.type == KeyRelease) {
      if (repeat_pair(event.xkey)) {
        repeats.fetch_add(1);
        return;
      }
      // The release belongs to the chord its press made, whatever
      // modifiers were let go first.
      const auto it = down.find(event.xkey.keycode);
      if (it == down.end()) return;
      const Chord chord = it->second;
      down.erase(it);
      deliver(chord, KeyState::Released);
    }
  }

  void serve(ServiceControl& service) {
    service_thread = std::this_thread::get_id();
    Display* d = connection->display();
    for (;;) {
      std::deque<Job> work;
      {
        std::lock_guard lock(mutex);
        if (close_requested) break;
        work = std::exchange(jobs, {});
      }
      if (service.stopping()) break;
      for (auto& job : work) job(true);
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
      // The server, a job or a stop wakes the loop: nothing else is due.
      const int ready = ::poll(fds, 2, -1);
      if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) {
        log::warn(kX11ShortcutBackendTarget, "global shortcuts: the X connection closed");
        break;
      }
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t value;
        (void)!::read(wake_fd.get(), &value, sizeof value);
      }
    }
    service_thread = std::thread::id{};
  }
};

X11ShortcutBackend::X11ShortcutBackend(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11ShortcutBackend::~X11ShortcutBackend() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->close_requested = true;
    impl_->listener.reset();
  }
  impl_->wake();
}

Result<std::shared_ptr<X11ShortcutBackend>> X11ShortcutBackend::open(const std::string& display) {
  TALVEX_TRY_ASSIGN(auto connection, x11::Connection::open(display));
  auto impl = std::make_shared<Impl>();
  impl->connection = std::move(connection);
  impl->wake_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake_fd) return fail("global shortcuts: no wake descriptor");
  Bool supported = False;
  impl->detectable_repeat = XkbSetDetectableAutoRepeat(impl->connection->display(), True, &supported) && supported;
  return std::make_shared<X11ShortcutBackend>(std::move(impl));
}

Status X11ShortcutBackend::start(ServiceHost& services) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started) return fail("the shortcut backend is already started");
    impl_->started = true;
  }
  auto impl = impl_;
  // Callers stop waiting once the loop is gone, even when it never ran.
  auto closer = std::shared_ptr<void>(nullptr, [impl](void*) { impl->close(); });
  auto started = services.start_service(kService, [impl, closer](ServiceControl& service) {
    service.on_stop([impl] { impl->wake(); });
    impl->serve(service);
    impl->close();
  });
  closer.reset();
  return started;
}

Status X11ShortcutBackend::register_chord(const Chord& chord) {
  auto impl = impl_.get();
  return impl_->call([impl, chord] { return impl->grab(chord); });
}

Status X11ShortcutBackend::unregister_chord(const Chord& chord) {
  auto impl = impl_.get();
  return impl_->call([impl, chord] { return impl->ungrab(chord); });
}

void X11ShortcutBackend::set_listener(Listener listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->listener = listener ? std::make_shared<Listener>(std::move(listener)) : nullptr;
}

std::uint64_t X11ShortcutBackend::repeats_dropped() const { return impl_->repeats.load(); }

std::shared_ptr<ShortcutBackend> default_shortcut_backend() {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    auto x11 = X11ShortcutBackend::open();
    if (x11.ok()) return *x11;
    log::warn(kX11ShortcutBackendTarget, "global shortcuts: {}; only simulated chords work", x11.error());
  }
  return std::make_shared<SimulatedShortcutBackend>();
}

}  // namespace talvex::platform
