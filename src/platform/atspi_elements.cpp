#include "platform/atspi_elements.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/atspi_bus.h"
#include "platform/desktop_windows.h"
#include "platform/window_list.h"
#include "platform/x11_connection.h"

namespace talvex::platform {
namespace {

using atspi::Ref;
using atspi::Variant;

struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Bus = std::shared_ptr<GDBusConnection>;

Bus share(GDBusConnection* c) { return Bus(G_DBUS_CONNECTION(g_object_ref(c)), Unref{}); }

// What the elements of one request share.
struct Context {
  Bus bus;
  int timeout_ms = 250;
  int origin_x = 0;
  int origin_y = 0;
};
using ContextRef = std::shared_ptr<const Context>;

GVariant* ask(const Context& c, const Ref& r, const char* iface, const char* method, GVariant* args,
              const GVariantType* reply) {
  return atspi::call(c.bus.get(), r, iface, method, args, reply, c.timeout_ms);
}

struct Extents {
  int x = 0, y = 0, width = 0, height = 0;
  bool holds(int px, int py) const { return x <= px && px < x + width && y <= py && y < y + height; }
};

// Screen extents in root pixels; none when unreadable or of no size.
std::optional<Extents> extents_of(const Context& c, const Ref& r) {
  Variant reply(ask(c, r, atspi::kComponent, "GetExtents", g_variant_new("(u)", 0u), G_VARIANT_TYPE("((iiii))")));
  if (!reply) return std::nullopt;
  Extents e;
  g_variant_get(reply.get(), "((iiii))", &e.x, &e.y, &e.width, &e.height);
  if (e.width < 0 || e.height < 0) return std::nullopt;
  return e;
}

std::optional<Ref> child_at(const Context& c, const Ref& r, int x, int y) {
  Variant reply(ask(c, r, atspi::kComponent, "GetAccessibleAtPoint", g_variant_new("(iiu)", x, y, 0u),
                    G_VARIANT_TYPE("((so))")));
  if (!reply) return std::nullopt;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(reply.get(), "((&s&o))", &bus, &path);
  if (std::string_view(path) == atspi::kNullPath || std::string_view(bus).empty()) return std::nullopt;
  return Ref{bus, path};
}

std::optional<std::string> string_of(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(v, nullptr));
}

class AtspiElement final : public AxElement {
 public:
  AtspiElement(ContextRef c, Ref ref, std::int32_t pid, bool application)
      : c_(std::move(c)), ref_(std::move(ref)), pid_(pid), application_(application) {}

  std::int32_t pid() override { return pid_; }

  std::optional<std::vector<AxElementRef>> windows() override {
    if (!application_) return std::nullopt;
    Variant reply(ask(*c_, ref_, atspi::kAccessible, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))")));
    if (!reply) return std::nullopt;
    return wrap(atspi::refs_of(reply.get()));
  }

  std::optional<AxAttributes> attributes() override {
    Variant all(ask(*c_, ref_, atspi::kProperties, "GetAll", g_variant_new("(s)", atspi::kAccessible),
                    G_VARIANT_TYPE("(a{sv})")));
    if (!all) return std::nullopt;  // gone, or not an element
    AxAttributes a;
    gint32 child_count = 0;
    {
      GVariant* dict = g_variant_get_child_value(all.get(), 0);
      Variant owned(dict);
      Variant name(g_variant_lookup_value(dict, "Name", G_VARIANT_TYPE_STRING));
      Variant description(g_variant_lookup_value(dict, "Description", G_VARIANT_TYPE_STRING));
      Variant count(g_variant_lookup_value(dict, "ChildCount", G_VARIANT_TYPE_INT32));
      a.title = string_of(name.get());
      a.description = string_of(description.get());
      if (count) child_count = g_variant_get_int32(count.get());
    }
    const auto interfaces = atspi::interfaces_of(c_->bus.get(), ref_, c_->timeout_ms);
    const auto has = [&](const char* name) {
      return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
    };
    if (has(atspi::kText)) {
      Variant text(ask(*c_, ref_, atspi::kText, "GetText", g_variant_new("(ii)", 0, -1), G_VARIANT_TYPE("(s)")));
      if (text) {
        const char* value = nullptr;
        g_variant_get(text.get(), "(&s)", &value);
        a.value = std::string(value ? value : "");
      }
    }
    if (has(atspi::kComponent)) {
      if (const auto e = extents_of(*c_, ref_)) {
        a.position = AxPair{static_cast<double>(e->x - c_->origin_x), static_cast<double>(e->y - c_->origin_y)};
        a.size = AxPair{static_cast<double>(e->width), static_cast<double>(e->height)};
      }
    }
    if (child_count <= 0) {
      a.children.emplace();
    } else {
      Variant reply(ask(*c_, ref_, atspi::kAccessible, "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))")));
      if (reply) a.children = wrap(atspi::refs_of(reply.get()));
    }
    return a;
  }

  std::pair<std::optional<AxPair>, std::optional<AxPair>> position_and_size() override {
    const auto e = extents_of(*c_, ref_);
    if (!e) return {};
    return {AxPair{static_cast<double>(e->x - c_->origin_x), static_cast<double>(e->y - c_->origin_y)},
            AxPair{static_cast<double>(e->width), static_cast<double>(e->height)}};
  }

  AxElementRef element_at(double x, double y) override {
    if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
    const int px = static_cast<int>(std::clamp(x, -1e9, 1e9)) + c_->origin_x;
    const int py = static_cast<int>(std::clamp(y, -1e9, 1e9)) + c_->origin_y;
    std::optional<Ref> at;
    if (application_) {
      for (const Ref& w : atspi::children_of(c_->bus.get(), ref_, c_->timeout_ms)) {
        if (const auto e = extents_of(*c_, w); e && e->holds(px, py)) {
          at = w;
          break;
        }
      }
    } else if (const auto e = extents_of(*c_, ref_); e && e->holds(px, py)) {
      at = ref_;
    }
    if (!at) return nullptr;
    // Each step answers the child under the point; the deepest one is wanted.
    for (int depth = 0; depth < 40; ++depth) {
      const auto child = child_at(*c_, *at, px, py);
      if (!child || *child == *at) break;
      at = child;
    }
    return std::make_shared<AtspiElement>(c_, *at, pid_, false);
  }

 private:
  std::optional<std::vector<AxElementRef>> wrap(const std::vector<Ref>& refs) const {
    std::vector<AxElementRef> out;
    out.reserve(refs.size());
    for (const Ref& r : refs) out.push_back(std::make_shared<AtspiElement>(c_, r, pid_, false));
    return out;
  }

  ContextRef c_;
  Ref ref_;
  std::int32_t pid_;
  bool application_;
};

class AtspiElements;

// The element under a point of whatever application's window is in front there.
class SystemWide final : public AxElement {
 public:
  SystemWide(std::shared_ptr<AtspiElements> owner, std::shared_ptr<WindowServer> windows,
             std::chrono::milliseconds timeout)
      : owner_(owner), windows_(std::move(windows)), timeout_(timeout) {}
  std::int32_t pid() override { return 0; }
  std::optional<std::vector<AxElementRef>> windows() override { return std::nullopt; }
  std::optional<AxAttributes> attributes() override { return std::nullopt; }
  std::pair<std::optional<AxPair>, std::optional<AxPair>> position_and_size() override { return {}; }
  AxElementRef element_at(double x, double y) override;

 private:
  std::shared_ptr<AtspiElements> owner_;
  std::shared_ptr<WindowServer> windows_;
  std::chrono::milliseconds timeout_;
};

class AtspiElements final : public AxElements, public std::enable_shared_from_this<AtspiElements> {
 public:
  // `named`: the session was chosen, so the variable naming the user's bus does not count.
  AtspiElements(AtspiElementsOptions options, bool named) : options_(std::move(options)), named_(named) {}
  ~AtspiElements() override {
    if (a11y_) g_object_unref(a11y_);
    if (session_) g_object_unref(session_);
  }

  bool is_trusted() override {
    auto bus = connection();
    return bus && atspi::registry_answers(bus.get(), 1000);
  }

  AxElementRef application(std::int32_t pid, std::chrono::milliseconds timeout) override {
    if (pid <= 0) return nullptr;
    auto c = context(timeout);
    if (!c) return nullptr;
    for (const Ref& app : atspi::children_of(c->bus.get(), {atspi::kRegistry, atspi::kRootPath}, c->timeout_ms)) {
      if (atspi::pid_of(c->bus.get(), app.bus, c->timeout_ms) == pid) {
        return std::make_shared<AtspiElement>(c, app, pid, true);
      }
    }
    return nullptr;
  }

  AxElementRef system_wide(std::chrono::milliseconds timeout) override {
    if (!options_.windows) return nullptr;
    return std::make_shared<SystemWide>(shared_from_this(), options_.windows, timeout);
  }

  std::int32_t frontmost_pid() override {
    if (!options_.desktop) return 0;
    const auto front = options_.desktop->frontmost_application();
    return front && front->pid ? *front->pid : 0;
  }

 private:
  ContextRef context(std::chrono::milliseconds timeout) {
    auto bus = connection();
    if (!bus) return nullptr;
    auto c = std::make_shared<Context>();
    c->bus = std::move(bus);
    c->timeout_ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 1, 60000));
    if (options_.origin) std::tie(c->origin_x, c->origin_y) = options_.origin();
    return c;
  }

  // The accessibility bus, connected on first use and again once it closed.
  Bus connection() {
    std::lock_guard lock(mutex_);
    if (a11y_ && g_dbus_connection_is_closed(a11y_)) {
      g_object_unref(a11y_);
      a11y_ = nullptr;
    }
    if (!a11y_) {
      if (!session_ && !options_.session_bus_address.empty()) session_ = atspi::connect_to(options_.session_bus_address);
      const auto address = atspi::a11y_bus_address(session_, named_, 250);
      if (address) a11y_ = atspi::connect_to(*address);
    }
    if (!a11y_) return nullptr;
    return share(a11y_);
  }

  AtspiElementsOptions options_;
  bool named_;
  std::mutex mutex_;
  GDBusConnection* session_ = nullptr;
  GDBusConnection* a11y_ = nullptr;
};

// The first window there, front to back, of a process on the bus.
AxElementRef SystemWide::element_at(double x, double y) {
  namespace keys = window_keys;
  const auto listed = windows_->on_screen_windows();
  if (!listed) return nullptr;
  for (const auto& d : *listed) {
    const auto bounds = d.find(std::string(keys::bounds));
    const auto pid = d.find(std::string(keys::owner_pid));
    if (bounds == d.end() || pid == d.end() || !pid->is_number_integer() || !bounds->is_object()) continue;
    const auto number = [&](std::string_view key) { return bounds->value(std::string(key), 0.0); };
    const double bx = number(keys::rect_x), by = number(keys::rect_y);
    if (!(bx <= x && x < bx + number(keys::rect_width) && by <= y && y < by + number(keys::rect_height))) continue;
    const auto app = owner_->application(pid->get<std::int32_t>(), timeout_);
    if (!app) return nullptr;
    return app->element_at(x, y);
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<AxElements> make_atspi_ax_elements(AtspiElementsOptions options) {
  const bool named = !options.session_bus_address.empty();
  options.session_bus_address = atspi::session_bus_address(options.session_bus_address);
  if (options.session_bus_address.empty()) return nullptr;
  return std::make_shared<AtspiElements>(std::move(options), named);
}

std::shared_ptr<AxElements> default_ax_elements(std::shared_ptr<WindowServer> windows) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return no_ax_elements();
  AtspiElementsOptions options;
  options.windows = std::move(windows);
  options.desktop = default_desktop_windows();
  options.origin = [] {
    auto c = x11::Connection::open({});
    if (!c.ok()) return std::pair{0, 0};
    const auto primary = (*c)->primary_monitor();
    return std::pair{primary.x, primary.y};
  };
  auto elements = make_atspi_ax_elements(std::move(options));
  return elements ? elements : no_ax_elements();
}

}  // namespace talvex::platform
