#include "platform/atspi_bus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace talvex::platform::atspi {

GDBusConnection* connect_to(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return c;
}

GVariant* call(GDBusConnection* bus, const Ref& r, const char* iface, const char* method, GVariant* args,
               const GVariantType* reply, int timeout_ms) {
  GError* error = nullptr;
  GVariant* v = g_dbus_connection_call_sync(bus, r.bus.c_str(), r.path.c_str(), iface, method, args, reply,
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  if (error) g_error_free(error);
  return v;
}

std::vector<Ref> refs_of(GVariant* reply) {
  std::vector<Ref> out;
  if (!reply) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(so))", &iter);
  const char* bus = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) out.push_back({bus, path});
  g_variant_iter_free(iter);
  return out;
}

std::vector<Ref> children_of(GDBusConnection* bus, const Ref& r, int timeout_ms) {
  Variant reply(call(bus, r, kAccessible, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"), timeout_ms));
  return refs_of(reply.get());
}

std::vector<std::string> interfaces_of(GDBusConnection* bus, const Ref& r, int timeout_ms) {
  std::vector<std::string> out;
  Variant reply(call(bus, r, kAccessible, "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)"), timeout_ms));
  if (!reply) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  const char* each = nullptr;
  while (g_variant_iter_next(iter, "&s", &each)) out.emplace_back(each);
  g_variant_iter_free(iter);
  return out;
}

bool registry_answers(GDBusConnection* bus, int timeout_ms) {
  Variant reply(call(bus, {kRegistry, kRootPath}, "org.freedesktop.DBus.Peer", "Ping", nullptr, G_VARIANT_TYPE("()"),
                     timeout_ms));
  return static_cast<bool>(reply);
}

std::int32_t pid_of(GDBusConnection* bus, const std::string& name, int timeout_ms) {
  Variant reply(call(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                     timeout_ms));
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return pid > 0x7fffffffU ? 0 : static_cast<std::int32_t>(pid);
}

std::optional<std::string> a11y_bus_address(GDBusConnection* session, bool prefer_session, int timeout_ms) {
  if (!prefer_session) {
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) return std::string(env);
  }
  if (!session) return std::nullopt;
  GError* error = nullptr;
  // The launcher may start the bus on this call, which takes a while.
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                std::max(timeout_ms, 2000), nullptr, &error);
  if (error) g_error_free(error);
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string out = address ? address : "";
  g_variant_unref(reply);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string session_bus_address(const std::string& named) {
  if (!named.empty()) return named;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  // The per-user bus, without starting one.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    if (::access(socket.c_str(), F_OK) == 0) return "unix:path=" + socket;
  }
  return {};
}

}  // namespace talvex::platform::atspi
