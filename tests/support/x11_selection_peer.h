#pragma once
// Another X client for clipboard tests: reads the CLIPBOARD selection as any
// program would, or owns it on a thread of its own and serves fixed types.
// Plain Xlib, small answers only.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talvex::testing {

class SelectionPeer {
 public:
  explicit SelectionPeer(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_) window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~SelectionPeer() {
    release();
    if (d_) XCloseDisplay(d_);
  }
  SelectionPeer(const SelectionPeer&) = delete;
  SelectionPeer& operator=(const SelectionPeer&) = delete;

  bool ok() const { return d_ != nullptr; }

  // The owner's answer for `target`; nullopt when refused or not answered.
  std::optional<std::string> read(const std::string& target) {
    const Atom clipboard = XInternAtom(d_, "CLIPBOARD", False);
    const Atom property = XInternAtom(d_, "PEER_PROPERTY", False);
    const Atom wanted = XInternAtom(d_, target.c_str(), False);
    XConvertSelection(d_, clipboard, wanted, property, window_, CurrentTime);
    XFlush(d_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d_)) {
        XEvent event;
        XNextEvent(d_, &event);
        if (event.type != SelectionNotify || event.xselection.target != wanted) continue;
        if (event.xselection.property == None) return std::nullopt;
        return take(property);
      }
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, 100);
    }
    return std::nullopt;
  }

  // The names the owner lists for TARGETS.
  std::vector<std::string> targets() {
    auto list = read("TARGETS");
    std::vector<std::string> out;
    if (!list) return out;
    const auto* atoms = reinterpret_cast<const unsigned long*>(list->data());
    for (std::size_t i = 0; i < list->size() / sizeof(unsigned long); ++i) {
      char* name = XGetAtomName(d_, atoms[i]);
      out.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
    return out;
  }

  // Takes the selection and serves `types` (name to bytes) until released
  // or until another client takes it.
  void own(std::map<std::string, std::string> types) {
    release();
    owner_ = XOpenDisplay(DisplayString(d_));
    const Window window = XCreateSimpleWindow(owner_, DefaultRootWindow(owner_), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(owner_, "CLIPBOARD", False);
    XSetSelectionOwner(owner_, clipboard, window, CurrentTime);
    XSync(owner_, False);
    stop_ = false;
    lost_ = false;
    server_ = std::thread([this, types = std::move(types), clipboard] {
      const Atom targets = XInternAtom(owner_, "TARGETS", False);
      while (!stop_) {
        while (XPending(owner_)) {
          XEvent event;
          XNextEvent(owner_, &event);
          if (event.type == SelectionClear) {
            std::lock_guard lock(mutex_);
            lost_ = true;
            lost_cv_.notify_all();
          }
          if (event.type != SelectionRequest) continue;
          const XSelectionRequestEvent& r = event.xselectionrequest;
          XSelectionEvent reply{};
          reply.type = SelectionNotify;
          reply.requestor = r.requestor;
          reply.selection = r.selection;
          reply.target = r.target;
          reply.time = r.time;
          reply.property = None;
          char* name = XGetAtomName(owner_, r.target);
          const std::string target = name ? name : "";
          if (name) XFree(name);
          if (r.selection == clipboard && !lost_ && r.target == targets) {
            std::vector<Atom> list{targets};
            for (const auto& [type, bytes] : types) list.push_back(XInternAtom(owner_, type.c_str(), False));
            XChangeProperty(owner_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.property = r.property;
          } else if (auto it = types.find(target); r.selection == clipboard && !lost_ && it != types.end()) {
            XChangeProperty(owner_, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->second.data()),
                            static_cast<int>(it->second.size()));
            reply.property = r.property;
          }
          XSendEvent(owner_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
          XFlush(owner_);
        }
        pollfd p{ConnectionNumber(owner_), POLLIN, 0};
        ::poll(&p, 1, 50);
      }
    });
  }

  // Waits until the owning side is told another client took the selection.
  bool wait_lost(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return lost_cv_.wait_for(lock, timeout, [&] { return lost_.load(); });
  }

  void release() {
    if (!owner_) return;
    stop_ = true;
    server_.join();
    XCloseDisplay(owner_);
    owner_ = nullptr;
  }

 private:
  std::optional<std::string> take(Atom property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, window_, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success) {
      return std::nullopt;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    std::string out(reinterpret_cast<const char*>(data), data ? count * unit : 0);
    if (data) XFree(data);
    return out;
  }

  Display* d_ = nullptr;
  Window window_ = 0;
  Display* owner_ = nullptr;
  std::thread server_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  std::mutex mutex_;
  std::condition_variable lost_cv_;
};

}  // namespace talvex::testing
