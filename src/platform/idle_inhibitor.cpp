#include "platform/idle_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <map>

#include "common/fd.h"

namespace talvex::platform {

Result<std::uint64_t> SimulatedIdleInhibitor::acquire(const std::string&) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  const std::uint64_t handle = next_++;
  log_.push_back("acquire " + std::to_string(handle));
  ++held_;
  return handle;
}

void SimulatedIdleInhibitor::release(std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  log_.push_back("release " + std::to_string(handle));
  if (held_ > 0) --held_;
}

void SimulatedIdleInhibitor::fail_acquire(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::vector<std::string> SimulatedIdleInhibitor::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t SimulatedIdleInhibitor::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

namespace {

// The inhibitor lasts as long as the descriptor the manager handed us.
class LoginIdleInhibitor final : public IdleInhibitor {
 public:
  explicit LoginIdleInhibitor(GDBusConnection* bus) : bus_(bus) {}
  ~LoginIdleInhibitor() override {
    fds_.clear();
    g_object_unref(bus_);
  }

  Result<std::uint64_t> acquire(const std::string& why) override {
    GUnixFDList* out_fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle", "Talvex", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &out_fds, nullptr, &error);
    if (!reply) {
      std::string text = error ? error->message : "no answer";
      if (error) g_error_free(error);
      return fail(text);
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    const int fd = out_fds ? g_unix_fd_list_get(out_fds, index, &error) : -1;
    if (out_fds) g_object_unref(out_fds);
    if (fd < 0) {
      std::string text = error ? error->message : "no inhibitor descriptor";
      if (error) g_error_free(error);
      return fail(text);
    }
    std::lock_guard lock(mutex_);
    const std::uint64_t handle = next_++;
    fds_[handle] = Fd(fd);
    return handle;
  }

  void release(std::uint64_t handle) override {
    std::lock_guard lock(mutex_);
    fds_.erase(handle);
  }

 private:
  GDBusConnection* bus_;
  std::mutex mutex_;
  std::map<std::uint64_t, Fd> fds_;
  std::uint64_t next_ = 1;
};

}  // namespace

std::unique_ptr<IdleInhibitor> make_login_idle_inhibitor(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = nullptr;
  if (address.empty()) {
    bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  } else {
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (error) g_error_free(error);
  if (!bus) return nullptr;
  return std::make_unique<LoginIdleInhibitor>(bus);
}

}  // namespace talvex::platform
