#pragma once
// Plain D-Bus calls on the accessibility bus, shared by the focus reader and
// the element reader. Only for the platform's .cpp files: it brings in GIO.

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvex::platform::atspi {

inline constexpr const char* kRegistry = "org.a11y.atspi.Registry";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";
inline constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
inline constexpr const char* kComponent = "org.a11y.atspi.Component";
inline constexpr const char* kText = "org.a11y.atspi.Text";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// An accessible object: its owner's bus name and its object path.
struct Ref {
  std::string bus;
  std::string path;
  friend bool operator==(const Ref&, const Ref&) = default;
};

class Variant {
 public:
  explicit Variant(GVariant* v = nullptr) : v_(v) {}
  ~Variant() {
    if (v_) g_variant_unref(v_);
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  GVariant* v_;
};

// A message-bus connection to `address`; null when it cannot be made.
GDBusConnection* connect_to(const std::string& address);

// The reply, or null on any failure (errors are dropped).
GVariant* call(GDBusConnection* bus, const Ref& r, const char* iface, const char* method, GVariant* args,
               const GVariantType* reply, int timeout_ms);

// The objects of an "(a(so))" reply.
std::vector<Ref> refs_of(GVariant* reply);
std::vector<Ref> children_of(GDBusConnection* bus, const Ref& r, int timeout_ms);
// The interfaces an object names; empty when it does not answer.
std::vector<std::string> interfaces_of(GDBusConnection* bus, const Ref& r, int timeout_ms);
// Whether the registry answers a ping: the desktop's accessibility is on.
bool registry_answers(GDBusConnection* bus, int timeout_ms);
// The process behind a bus name; 0 when unknown.
std::int32_t pid_of(GDBusConnection* bus, const std::string& name, int timeout_ms);

// The accessibility bus's address: $AT_SPI_BUS_ADDRESS unless
// `prefer_session` (a session was named), else what the session's launcher
// answers; none when there is none.
std::optional<std::string> a11y_bus_address(GDBusConnection* session, bool prefer_session, int timeout_ms);

// The session bus: `named` when set, else $DBUS_SESSION_BUS_ADDRESS as GIO
// finds it; empty when there is none.
std::string session_bus_address(const std::string& named);

}  // namespace talvex::platform::atspi
