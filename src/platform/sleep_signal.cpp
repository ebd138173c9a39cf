#include "platform/sleep_signal.h"

#include <gio/gio.h>

#include <atomic>

#include "common/callback_guard.h"

namespace talvex::platform {

Status SimulatedSleepSignal::listen(const SleepHandler& on_change, const std::function<void()>& on_listening) {
  std::unique_lock lock(mutex_);
  if (failure_) return fail(*failure_);
  if (on_listening) {
    lock.unlock();
    on_listening();
    lock.lock();
  }
  while (true) {
    cv_.wait(lock, [&] { return stopped_ || !pending_.empty(); });
    if (stopped_) return {};
    const SleepChange change = pending_.front();
    pending_.pop_front();
    lock.unlock();
    on_change(change);
    lock.lock();
  }
}

void SimulatedSleepSignal::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void SimulatedSleepSignal::send(SleepChange change) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(change);
  }
  cv_.notify_all();
}

void SimulatedSleepSignal::fail_listen(std::string reason) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reason);
}

namespace {

constexpr const char* kManagerName = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";

std::string take_error(GError* error, const char* otherwise) {
  std::string text = error ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

// Its own connection and main context, iterated on the listening thread.
class LoginSleepSignal final : public SleepSignal {
 public:
  explicit LoginSleepSignal(std::string address) : address_(std::move(address)) {}

  Status listen(const SleepHandler& on_change, const std::function<void()>& on_listening) override {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Cleanup {
      LoginSleepSignal& self;
      GMainContext* context;
      GDBusConnection* bus = nullptr;
      guint subscription = 0;
      ~Cleanup() {
        {
          std::lock_guard lock(self.mutex_);
          self.context_ = nullptr;
        }
        if (bus) {
          if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
          g_dbus_connection_close_sync(bus, nullptr, nullptr);
          g_object_unref(bus);
        }
        // Whatever the connection still queued for this context goes now.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
      }
    } cleanup{*this, context};
    {
      std::lock_guard lock(mutex_);
      if (stopping_.load()) return {};
      context_ = context;
    }

    GError* error = nullptr;
    std::string address = address_;
    if (address.empty()) {
      gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
      if (!system) return fail("system bus: " + take_error(error, "no address"));
      address = system;
      g_free(system);
    }
    cleanup.bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!cleanup.bus) return fail("bus: " + take_error(error, "cannot connect"));
    g_dbus_connection_set_exit_on_close(cleanup.bus, FALSE);

    cleanup.subscription = g_dbus_connection_signal_subscribe(
        cleanup.bus, kManagerName, kManagerInterface, "PrepareForSleep", kManagerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &LoginSleepSignal::on_signal,
        const_cast<SleepHandler*>(&on_change), nullptr);
    // The bus answers in order: once this call returns, the match is in force.
    GVariant* reply = g_dbus_connection_call_sync(cleanup.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) return fail("bus: " + take_error(error, "no answer"));
    g_variant_unref(reply);
    if (on_listening) on_listening();

    while (!stopping_.load()) g_main_context_iteration(context, TRUE);
    return {};
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    // A wake-up stays pending until the context next polls.
    if (context_) g_main_context_wakeup(context_);
  }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer data) {
    guard_callback("sleep signal", [&] {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
      gboolean going_to_sleep = TRUE;
      g_variant_get(parameters, "(b)", &going_to_sleep);
      (*static_cast<const SleepHandler*>(data))(going_to_sleep ? SleepChange::Sleeping : SleepChange::Woke);
    });
  }

  std::string address_;
  std::mutex mutex_;
  GMainContext* context_ = nullptr;
  std::atomic<bool> stopping_{false};
};

}  // namespace

std::unique_ptr<SleepSignal> make_login_sleep_signal(std::string address) {
  return std::make_unique<LoginSleepSignal>(std::move(address));
}

}  // namespace talvex::platform
