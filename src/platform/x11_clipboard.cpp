// The X11 CLIPBOARD selection. One owner thread (a service) holds a
// connection of its own and does every X call: it serves the selection
// while we own it, reads it from other owners, and counts owner changes
// through XFixes. Callers hand it commands and wait for their answers.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>

#include "common/fd.h"
#include "common/log.h"
#include "platform/clipboard.h"
#include "platform/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// Xlib's macro would shadow our own type.
#undef Status

namespace talvex::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kAnswerDeadline = 10s;     // a caller waits this long for the owner thread
constexpr auto kConvertDeadline = 1000ms;  // another owner answers one conversion within this
constexpr auto kReadDeadline = 4s;         // reading every type of another owner
constexpr auto kTransferDeadline = 10s;    // a requestor takes one large transfer within this
constexpr std::size_t kReadLimit = 64u << 20;
constexpr std::size_t kChunk = 256u << 10;
constexpr const char* kX11ClipboardTarget = "talvex_lib::platform::clipboard";

// Targets that describe the selection rather than hold its data.
constexpr const char* kMetaTargets[] = {"TARGETS",         "TIMESTAMP",        "MULTIPLE", "DELETE", "SAVE_TARGETS",
                                        "INSERT_PROPERTY", "INSERT_SELECTION", "INCR"};

// Text types we answer from a UTF8_STRING entry when it is not there itself.
constexpr const char* kTextAliases[] = {"TEXT", "text/plain;charset=utf-8", "text/plain", "STRING"};

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A large answer going to one requestor in pieces (the INCR protocol).
struct Transfer {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  std::string data;
  std::size_t offset = 0;
  Clock::time_point deadline;
};

// What the owner thread works on; only that thread touches it after start.
class Owner {
 public:
  Owner(std::unique_ptr<x11::Connection> connection, int fixes_base)
      : connection_(std::move(connection)), d_(connection_->display()), fixes_base_(fixes_base) {
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    incr_ = atom("INCR");
    utf8_ = atom("UTF8_STRING");
    property_ = atom("TALVEX_CLIPBOARD");
    time_property_ = atom("TALVEX_TIME");
    XFixesSelectSelectionInput(d_, DefaultRootWindow(d_), clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d_, False);
  }
  ~Owner() {
    XDestroyWindow(d_, window_);
    XSync(d_, False);
  }

  int fd() const { return ConnectionNumber(d_); }
  // Events Xlib has read already, which a poll of the descriptor would miss.
  bool queued() const { return XEventsQueued(d_, QueuedAlready) > 0; }
  bool transferring() const { return !transfers_.empty(); }

  // Handles what has arrived, without blocking.
  void pump() {
    while (XPending(d_)) {
      XEvent event;
      XNextEvent(d_, &event);
      handle(event);
    }
    expire_transfers();
    XFlush(d_);
    (void)connection_->take_error();
  }

  Result<std::uint64_t> change_count() {
    settle();
    return count_;
  }

  Result<std::vector<ClipboardItem>> items() {
    settle();
    if (owned_) return items_;
    if (XGetSelectionOwner(d_, clipboard_) == None) return std::vector<ClipboardItem>{};
    const auto deadline = Clock::now() + kReadDeadline;
    auto listed = convert(targets_, deadline);
    if (!listed) return fail("the clipboard's owner did not answer");
    std::vector<Atom> targets;
    if (listed->format == 32) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(listed->bytes.data());
      targets.assign(atoms, atoms + listed->bytes.size() / sizeof(unsigned long));
    }
    ClipboardItem item;
    std::size_t total = 0;
    for (Atom target : targets) {
      const std::string name = atom_name(target);
      if (name.empty() || std::find(std::begin(kMetaTargets), std::end(kMetaTargets), name) != std::end(kMetaTargets)) {
        continue;
      }
      if (std::any_of(item.begin(), item.end(), [&](const ClipboardEntry& e) { return e.type == name; })) continue;
      if (Clock::now() >= deadline) break;
      auto data = convert(target, deadline);
      // Only byte data is kept; lists of atoms or numbers are descriptions.
      if (!data || data->format != 8) continue;
      total += data->bytes.size();
      if (total > kReadLimit) return fail("the clipboard holds too much to save");
      item.push_back({name, std::move(data->bytes)});
    }
    std::vector<ClipboardItem> out;
    if (!item.empty()) out.push_back(std::move(item));
    return out;
  }

  // Takes the selection with `items` as its contents (none: an empty clipboard).
  Result<std::uint64_t> own(std::vector<ClipboardItem> items) {
    const auto time = server_time();
    if (!time) return fail("the X server did not answer");
    XSetSelectionOwner(d_, clipboard_, window_, *time);
    if (XGetSelectionOwner(d_, clipboard_) != window_) return fail("could not take the clipboard");
    owned_ = true;
    owned_since_ = *time;
    items_ = std::move(items);
    served_.clear();
    for (const auto& item : items_) {
      for (const auto& entry : item) {
        if (std::none_of(served_.begin(), served_.end(), [&](const auto& e) { return e.type == entry.type; })) {
          served_.push_back(entry);
        }
      }
    }
    // Our own owner change is counted once its notice is in: it came before
    // the reply to the owner query above.
    settle();
    return count_;
  }

 private:
  struct PropertyData {
    Atom type = None;
    int format = 0;
    std::string bytes;  // format 32: unsigned longs, as Xlib hands them
  };

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }
  std::string atom_name(Atom a) {
    char* name = XGetAtomName(d_, a);
    if (!name) return {};
    std::string out(name);
    XFree(name);
    return out;
  }

  // Everything the server sent up to now is handled.
  void settle() {
    XSync(d_, False);
    while (XEventsQueued(d_, QueuedAlready)) {
      XEvent event;
      XNextEvent(d_, &event);
      handle(event);
    }
    (void)connection_->take_error();
  }

  // Waits for an event `match` accepts, handling the others meanwhile.
  std::optional<XEvent> wait(const std::function<bool(const XEvent&)>& match, Clock::time_point deadline) {
    for (;;) {
      while (XPending(d_)) {
        XEvent event;
        XNextEvent(d_, &event);
        if (match(event)) return event;
        handle(event);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLERR | POLLHUP))) return std::nullopt;
    }
  }

  // A server time for taking the selection: that of an empty append.
  std::optional<Time> server_time() {
    XChangeProperty(d_, window_, time_property_, XA_ATOM, 8, PropModeAppend, nullptr, 0);
    XFlush(d_);
    auto event = wait(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == time_property_;
        },
        Clock::now() + kConvertDeadline);
    if (!event) return std::nullopt;
    return event->xproperty.time;
  }

  std::optional<PropertyData> read_property(bool remove) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, window_, property_, 0, 0, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success) {
      return std::nullopt;
    }
    if (data) XFree(data);
    if (type == None) return std::nullopt;
    if (after > kReadLimit) {
      XDeleteProperty(d_, window_, property_);
      return std::nullopt;
    }
    data = nullptr;
    if (XGetWindowProperty(d_, window_, property_, 0, static_cast<long>((after + 3) / 4), remove ? True : False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
      return std::nullopt;
    }
    PropertyData out{type, format, {}};
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data) {
      out.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    return out;
  }

  // Asks the owner for `target` and reads the answer, in pieces if it
  // comes that way; nullopt when refused or late.
  std::optional<PropertyData> convert(Atom target, Clock::time_point deadline) {
    XDeleteProperty(d_, window_, property_);
    XConvertSelection(d_, clipboard_, target, property_, window_, CurrentTime);
    XFlush(d_);
    const auto answer = wait(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == clipboard_ &&
                 e.xselection.target == target;
        },
        std::min(deadline, Clock::now() + kConvertDeadline));
    if (!answer || answer->xselection.property == None) return std::nullopt;
    auto first = read_property(true);
    if (!first || first->type != incr_) return first;
    PropertyData whole{None, 8, {}};
    XFlush(d_);
    for (;;) {
      const auto piece_arrived = wait(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                   e.xproperty.state == PropertyNewValue;
          },
          std::min(deadline, Clock::now() + kConvertDeadline));
      if (!piece_arrived) return std::nullopt;
      auto piece = read_property(true);
      XFlush(d_);
      if (!piece) return std::nullopt;
      if (piece->bytes.empty()) return whole;
      whole.type = piece->type;
      whole.format = piece->format;
      whole.bytes += piece->bytes;
      if (whole.bytes.size() > kReadLimit) return std::nullopt;
    }
  }

  const ClipboardEntry* served(Atom target, Atom& type) {
    const std::string name = atom_name(target);
    for (const auto& entry : served_) {
      if (entry.type == name) {
        type = target;
        return &entry;
      }
    }
    const auto text = std::find_if(served_.begin(), served_.end(), [](const auto& e) { return e.type == kClipboardText; });
    if (text == served_.end()) return nullptr;
    if (std::find(std::begin(kTextAliases), std::end(kTextAliases), name) == std::end(kTextAliases)) return nullptr;
    if (name == "STRING" && !is_ascii(text->bytes)) return nullptr;
    type = name == "TEXT" ? utf8_ : target;
    return &*text;
  }

  std::vector<Atom> target_list() {
    std::vector<Atom> out{targets_, timestamp_};
    for (const auto& entry : served_) out.push_back(atom(entry.type.c_str()));
    const bool text = std::any_of(served_.begin(), served_.end(), [](const auto& e) { return e.type == kClipboardText; });
    if (text) {
      for (const char* alias : kTextAliases) {
        Atom type = None;
        const Atom a = atom(alias);
        if (std::find(out.begin(), out.end(), a) == out.end() && served(a, type)) out.push_back(a);
      }
    }
    return out;
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const Atom property = request.property == None ? request.target : request.property;
    const bool ours =
        owned_ && request.selection == clipboard_ && (request.time == CurrentTime || request.time >= owned_since_);
    if (ours && request.target == targets_) {
      const std::vector<Atom> list = target_list();
      XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.property = property;
    } else if (ours && request.target == timestamp_) {
      const long time = static_cast<long>(owned_since_);
      XChangeProperty(d_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.property = property;
    } else if (Atom type = None; ours) {
      if (const ClipboardEntry* entry = served(request.target, type)) {
        send(request.requestor, property, type, entry->bytes);
        reply.property = property;
      }
    }
    XSendEvent(d_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  void send(Window requestor, Atom property, Atom type, const std::string& bytes) {
    if (bytes.size() <= kChunk) {
      XChangeProperty(d_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      return;
    }
    XSelectInput(d_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(bytes.size());
    XChangeProperty(d_, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                    1);
    transfers_.push_back({requestor, property, type, bytes, 0, Clock::now() + kTransferDeadline});
  }

  // The requestor took the last piece: the next one goes out (an empty one ends it).
  void continue_transfer(const XPropertyEvent& event) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      const std::size_t n = std::min(kChunk, it->data.size() - it->offset);
      XChangeProperty(d_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->data.data() + it->offset), static_cast<int>(n));
      it->offset += n;
      it->deadline = Clock::now() + kTransferDeadline;
      if (n == 0) finish(it);
      return;
    }
  }

  void finish(std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers_.erase(it);
    if (std::none_of(transfers_.begin(), transfers_.end(), [&](const auto& t) { return t.requestor == requestor; })) {
      XSelectInput(d_, requestor, NoEventMask);
    }
  }

  void expire_transfers() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (it->deadline <= now) {
        log::info(kX11ClipboardTarget, "clipboard: a large transfer was abandoned by its requestor");
        finish(it);
        it = transfers_.begin();
      } else {
        ++it;
      }
    }
  }

  void handle(const XEvent& event) {
    if (event.type == fixes_base_ + XFixesSelectionNotify) {
      const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notice.selection == clipboard_) ++count_;
    } else if (event.type == SelectionRequest) {
      answer(event.xselectionrequest);
    } else if (event.type == SelectionClear) {
      // A clear older than our latest taking is stale.
      if (event.xselectionclear.selection == clipboard_ && event.xselectionclear.time >= owned_since_) {
        owned_ = false;
        items_.clear();
        served_.clear();
      }
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete &&
               event.xproperty.window != window_) {
      continue_transfer(event.xproperty);
    }
  }

  std::unique_ptr<x11::Connection> connection_;
  Display* d_;
  int fixes_base_;
  Window window_ = None;
  Atom clipboard_, targets_, timestamp_, incr_, utf8_, property_, time_property_;
  bool owned_ = false;
  Time owned_since_ = 0;
  std::vector<ClipboardItem> items_;
  std::vector<ClipboardEntry> served_;
  std::vector<Transfer> transfers_;
  std::uint64_t count_ = 0;
};

// The queue between callers and the owner thread.
class Mailbox {
 public:
  Mailbox() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  int fd() const { return wake_fd_.get(); }

  bool post(std::function<void(Owner*)> job) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      jobs_.push_back(std::move(job));
    }
    wake();
    return true;
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof one);
  }

  void drain_wake() {
    std::uint64_t value;
    (void)!::read(wake_fd_.get(), &value, sizeof value);
  }

  std::deque<std::function<void(Owner*)>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(jobs_, {});
  }

  // No job is taken any more; those waiting run without an owner (and fail).
  void close() {
    std::deque<std::function<void(Owner*)>> left;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      left = std::exchange(jobs_, {});
    }
    for (auto& job : left) job(nullptr);
  }

  void request_close() {
    {
      std::lock_guard lock(mutex_);
      close_requested_ = true;
    }
    wake();
  }
  bool close_requested() const {
    std::lock_guard lock(mutex_);
    return close_requested_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void(Owner*)>> jobs_;
  bool closed_ = false;
  bool close_requested_ = false;
  Fd wake_fd_;
};

void serve(Owner& owner, Mailbox& mailbox, ServiceControl& service) {
  while (!service.stopping() && !mailbox.close_requested()) {
    owner.pump();
    for (auto& job : mailbox.take()) job(&owner);
    owner.pump();
    if (owner.queued()) continue;
    pollfd fds[2] = {{owner.fd(), POLLIN, 0}, {mailbox.fd(), POLLIN, 0}};
    // Only a transfer under way has a deadline to look at; otherwise the
    // server, a job or a stop wakes the loop.
    const int ready = ::poll(fds, 2, owner.transferring() ? 500 : -1);
    if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP))) {
      log::warn(kX11ClipboardTarget, "clipboard: the X connection closed");
      return;
    }
    if (ready > 0 && (fds[1].revents & POLLIN)) mailbox.drain_wake();
  }
}

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}
  ~X11Clipboard() override { mailbox_->request_close(); }

  Result<std::vector<ClipboardItem>> items() override {
    return call<std::vector<ClipboardItem>>([](Owner& o) { return o.items(); });
  }
  Status clear() override {
    auto done = call<std::uint64_t>([](Owner& o) { return o.own({}); });
    if (!done.ok()) return fail(done.error());
    return {};
  }
  Result<std::uint64_t> set_text(std::string_view text) override {
    return call<std::uint64_t>([item = ClipboardItem{{std::string(kClipboardText), std::string(text)}}](Owner& o) {
      return o.own({item});
    });
  }
  Result<std::uint64_t> change_count() override {
    return call<std::uint64_t>([](Owner& o) { return o.change_count(); });
  }
  Status write_items(const std::vector<ClipboardItem>& items) override {
    auto done = call<std::uint64_t>([items](Owner& o) { return o.own(items); });
    if (!done.ok()) return fail(done.error());
    return {};
  }

 private:
  template <typename T>
  Result<T> call(std::function<Result<T>(Owner&)> work) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    const bool posted = mailbox_->post([promise, work = std::move(work)](Owner* owner) {
      if (!owner) {
        promise->set_value(fail("the clipboard is closed"));
        return;
      }
      try {
        promise->set_value(work(*owner));
      } catch (const std::exception& e) {
        promise->set_value(fail(std::string("clipboard: ") + e.what()));
      }
    });
    if (!posted) return fail("the clipboard is closed");
    if (answer.wait_for(kAnswerDeadline) != std::future_status::ready) return fail("the clipboard did not answer");
    return answer.get();
  }

  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace

Result<std::shared_ptr<Clipboard>> open_x11_clipboard(ServiceHost& services, const std::string& display) {
  TALVEX_TRY_ASSIGN(auto connection, x11::Connection::open(display));
  Display* d = connection->display();
  int fixes_base = 0, fixes_error = 0, major = 5, minor = 0;
  if (!XFixesQueryExtension(d, &fixes_base, &fixes_error) || !XFixesQueryVersion(d, &major, &minor)) {
    return fail("the X server has no XFixes");
  }
  auto owner = std::make_shared<Owner>(std::move(connection), fixes_base);
  auto mailbox = std::make_shared<Mailbox>();
  if (mailbox->fd() < 0) return fail("clipboard: no wake descriptor");
  // Callers stop waiting once the loop is gone, even when it never ran.
  auto closer = std::shared_ptr<void>(nullptr, [mailbox](void*) { mailbox->close(); });
  auto started = services.start_service("clipboard", [owner, mailbox, closer](ServiceControl& service) {
    service.on_stop([mailbox] { mailbox->wake(); });
    serve(*owner, *mailbox, service);
    mailbox->close();
  });
  closer.reset();
  if (!started.ok()) return fail(started.error());
  return std::shared_ptr<Clipboard>(std::make_shared<X11Clipboard>(mailbox));
}

}  // namespace talvex::platform
