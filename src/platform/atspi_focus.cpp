#include "platform/atspi_focus.h"

#include <atspi/atspi-constants.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/atspi_bus.h"
#include "platform/desktop_windows.h"

namespace talvex::platform {

std::string atspi_role_name(unsigned role, bool multi_line) {
  switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_DOCUMENT_WEB: return "AXWebArea";
    case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT: return multi_line ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_TERMINAL: return "AXTextArea";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC: return "AXStaticText";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_SECTION: return "AXGroup";
    case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
    case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
    default: return "AXUnknown";
  }
}

namespace {

using atspi::kAccessible;
using atspi::kRootPath;
using atspi::kText;
using atspi::Ref;
using atspi::Variant;
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
// Bounds one look for the focus in a toolkit without the collection call.
constexpr int kWalkLimit = 2000;
constexpr auto kWalkBudget = std::chrono::seconds(1);

struct Found {
  Ref element;
  Ref app;
};

std::uint64_t hash_of(const Ref& r) {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::string* part : {&r.bus, &r.path}) {
    for (unsigned char c : *part) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xff) * 1099511628211ull;
  }
  return h == 0 ? 1 : h;
}

struct Frontmost {
  std::string app;
  std::int32_t pid = 0;
};

// "app|||pid|||title"
std::optional<Frontmost> parse_frontmost(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto first = text->find("|||");
  if (first == std::string::npos) return std::nullopt;
  const auto second = text->find("|||", first + 3);
  Frontmost f;
  f.app = text->substr(0, first);
  const std::string pid = text->substr(first + 3, second == std::string::npos ? std::string::npos : second - first - 3);
  char* end = nullptr;
  const long value = std::strtol(pid.c_str(), &end, 10);
  if (pid.empty() || *end != '\0' || value <= 0 || value > INT32_MAX) return std::nullopt;
  f.pid = static_cast<std::int32_t>(value);
  return f;
}

class AtspiFocus final : public Focus {
 public:
  AtspiFocus(AtspiFocusOptions options, GDBusConnection* session, GDBusConnection* a11y)
      : options_(std::move(options)), session_(session), a11y_(a11y) {}
  ~AtspiFocus() override {
    if (a11y_) g_object_unref(a11y_);
    if (session_) g_object_unref(session_);
  }

  bool trusted() override {
    auto bus = connection();
    return bus && atspi::registry_answers(bus.get(), options_.call_timeout_ms);
  }

  bool screen_reader_on() override {
    if (!session_) return false;
    Variant reply(call(session_, {"org.a11y.Bus", "/org/a11y/bus"}, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.a11y.Status", "ScreenReaderEnabled"), G_VARIANT_TYPE("(v)")));
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    const bool on = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    return on;
  }

  std::optional<FocusedElement> focused() override {
    auto bus = connection();
    if (!bus) return std::nullopt;
    Frontmost front;
    const auto found = find_focused(bus.get(), front);
    if (!found) return std::nullopt;
    FocusedElement e;
    Variant role(call(bus.get(), found->element, kAccessible, "GetRole", nullptr, G_VARIANT_TYPE("(u)")));
    if (!role) return std::nullopt;
    guint32 role_number = 0;
    g_variant_get(role.get(), "(u)", &role_number);
    const auto states = state_of(bus.get(), found->element);
    const bool editable = has_state(states, ATSPI_STATE_EDITABLE) && has_interface(bus.get(), found->element, kEditableText);
    e.role = atspi_role_name(role_number, has_state(states, ATSPI_STATE_MULTI_LINE));
    e.element_hash = hash_of(found->element);
    e.selected_text_settable = editable;
    e.value_settable = editable;
    e.pid = front.pid != 0 ? front.pid : pid_of(bus.get(), found->app.bus);
    e.bundle_id = front.app.empty() ? name_of(bus.get(), found->app) : front.app;
    if (e.pid == static_cast<std::int32_t>(::getpid()) && !options_.own_bundle_id.empty()) {
      e.bundle_id = options_.own_bundle_id;
    }
    return e;
  }

  std::optional<std::uint64_t> character_count() override {
    auto bus = connection();
    if (!bus) return std::nullopt;
    Frontmost front;
    const auto found = find_focused(bus.get(), front);
    if (!found) return std::nullopt;
    Variant reply(call(bus.get(), found->element, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kText, "CharacterCount"), G_VARIANT_TYPE("(v)")));
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    std::optional<std::uint64_t> count;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) && g_variant_get_int32(value) >= 0) {
      count = static_cast<std::uint64_t>(g_variant_get_int32(value));
    }
    g_variant_unref(value);
    return count;
  }

  std::optional<std::string> value() override {
    auto bus = connection();
    if (!bus) return std::nullopt;
    Frontmost front;
    const auto found = find_focused(bus.get(), front);
    if (!found) return std::nullopt;
    Variant reply(call(bus.get(), found->element, kText, "GetText", g_variant_new("(ii)", 0, -1), G_VARIANT_TYPE("(s)")));
    if (!reply) return std::nullopt;
    const char* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text);
  }

  // Replaces the selection, else inserts at the caret, and leaves the caret
  // after the words.
  Status set_selected_text(const std::string& text) override {
    auto bus = connection();
    if (!bus) return fail("the accessibility bus does not answer");
    Frontmost front;
    const auto found = find_focused(bus.get(), front);
    if (!found) return fail("no focused element");
    const Ref& e = found->element;
    std::optional<int> position;
    Variant selections(call(bus.get(), e, kText, "GetNSelections", nullptr, G_VARIANT_TYPE("(i)")));
    gint32 count = 0;
    if (selections) g_variant_get(selections.get(), "(i)", &count);
    if (count > 0) {
      Variant range(call(bus.get(), e, kText, "GetSelection", g_variant_new("(i)", 0), G_VARIANT_TYPE("(ii)")));
      gint32 start = 0, end = 0;
      if (range) g_variant_get(range.get(), "(ii)", &start, &end);
      if (range && start != end) {
        if (start > end) std::swap(start, end);
        Variant deleted(call(bus.get(), e, kEditableText, "DeleteText", g_variant_new("(ii)", start, end),
                             G_VARIANT_TYPE("(b)")));
        if (!deleted) return fail("the selection cannot be replaced");
        position = start;
      }
    }
    if (!position) {
      Variant caret(call(bus.get(), e, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kText, "CaretOffset"), G_VARIANT_TYPE("(v)")));
      if (!caret) return fail("the caret cannot be read");
      GVariant* value = nullptr;
      g_variant_get(caret.get(), "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) position = std::max(0, g_variant_get_int32(value));
      g_variant_unref(value);
      if (!position) return fail("the caret cannot be read");
    }
    // The length is in bytes, as the toolkits read it.
    Variant inserted(call(bus.get(), e, kEditableText, "InsertText",
                          g_variant_new("(isi)", *position, text.c_str(), static_cast<gint32>(text.size())),
                          G_VARIANT_TYPE("(b)")));
    if (!inserted) return fail("the text cannot be inserted");
    gboolean ok = FALSE;
    g_variant_get(inserted.get(), "(b)", &ok);
    if (!ok) return fail("the field refused the text");
    const glong chars = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
    Variant moved(call(bus.get(), e, kText, "SetCaretOffset", g_variant_new("(i)", *position + static_cast<gint32>(chars)),
                       G_VARIANT_TYPE("(b)")));
    return {};
  }

 private:
  struct Unref {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
  };
  using Bus = std::unique_ptr<GDBusConnection, Unref>;

  // The accessibility bus, connected again once it closed.
  Bus connection() {
    std::lock_guard lock(mutex_);
    if (a11y_ && g_dbus_connection_is_closed(a11y_)) {
      g_object_unref(a11y_);
      a11y_ = nullptr;
    }
    if (!a11y_) {
      const auto address = a11y_address();
      if (address) a11y_ = atspi::connect_to(*address);
    }
    if (!a11y_) return nullptr;
    return Bus(G_DBUS_CONNECTION(g_object_ref(a11y_)));
  }

  GVariant* call(GDBusConnection* bus, const Ref& r, const char* iface, const char* method, GVariant* args,
                 const GVariantType* reply) const {
    return atspi::call(bus, r, iface, method, args, reply, options_.call_timeout_ms);
  }

  std::vector<guint32> state_of(GDBusConnection* bus, const Ref& r) const {
    std::vector<guint32> out;
    Variant reply(call(bus, r, kAccessible, "GetState", nullptr, G_VARIANT_TYPE("(au)")));
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    guint32 word = 0;
    while (g_variant_iter_next(iter, "u", &word)) out.push_back(word);
    g_variant_iter_free(iter);
    return out;
  }

  static bool has_state(const std::vector<guint32>& states, unsigned state) {
    const std::size_t word = state / 32;
    return word < states.size() && ((states[word] >> (state % 32)) & 1u) != 0;
  }

  bool has_interface(GDBusConnection* bus, const Ref& r, const char* name) const {
    const auto interfaces = atspi::interfaces_of(bus, r, options_.call_timeout_ms);
    return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
  }

  std::vector<Ref> children_of(GDBusConnection* bus, const Ref& r) const {
    return atspi::children_of(bus, r, options_.call_timeout_ms);
  }

  std::int32_t pid_of(GDBusConnection* bus, const std::string& name) const {
    return atspi::pid_of(bus, name, options_.call_timeout_ms);
  }

  std::string name_of(GDBusConnection* bus, const Ref& r) const {
    Variant reply(call(bus, r, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Name"),
                       G_VARIANT_TYPE("(v)")));
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    std::string name = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
    g_variant_unref(value);
    return name;
  }

  std::optional<Ref> focused_by_collection(GDBusConnection* bus, const Ref& window) const {
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&states, "i", static_cast<gint32>(1u << ATSPI_STATE_FOCUSED));
    g_variant_builder_add(&states, "i", 0);
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    GVariant* args = g_variant_new("((aiia{ss}iaiiasib)uib)", &states, ATSPI_Collection_MATCH_ALL, &attributes,
                                   ATSPI_Collection_MATCH_ALL, &roles, ATSPI_Collection_MATCH_ALL, &interfaces,
                                   ATSPI_Collection_MATCH_ALL, FALSE, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE);
    Variant reply(call(bus, window, "org.a11y.atspi.Collection", "GetMatches", args, G_VARIANT_TYPE("(a(so))")));
    if (!reply) return std::nullopt;
    auto refs = atspi::refs_of(reply.get());
    if (refs.empty()) return Ref{};  // answered: nothing focused
    return refs.front();
  }

  std::optional<Ref> focused_by_walk(GDBusConnection* bus, const Ref& window) const {
    const auto deadline = std::chrono::steady_clock::now() + kWalkBudget;
    std::vector<Ref> stack{window};
    int visited = 0;
    while (!stack.empty() && visited < kWalkLimit && std::chrono::steady_clock::now() < deadline) {
      Ref r = std::move(stack.back());
      stack.pop_back();
      ++visited;
      const auto states = state_of(bus, r);
      if (has_state(states, ATSPI_STATE_FOCUSED)) return r;
      auto children = children_of(bus, r);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
    return std::nullopt;
  }

  std::optional<Ref> focused_in(GDBusConnection* bus, const Ref& window) const {
    if (auto r = focused_by_collection(bus, window)) {
      if (r->bus.empty()) return std::nullopt;
      return r;
    }
    return focused_by_walk(bus, window);
  }

  // The frontmost application by its pid when the desktop names one, else
  // the one whose window is active; then the focused element of its
  // active window.
  std::optional<Found> find_focused(GDBusConnection* bus, Frontmost& front) const {
    const auto apps = children_of(bus, {atspi::kRegistry, kRootPath});
    std::optional<Ref> app;
    if (options_.frontmost) {
      if (auto f = parse_frontmost(options_.frontmost->frontmost())) {
        for (const Ref& a : apps) {
          if (pid_of(bus, a.bus) == f->pid) {
            app = a;
            front = *f;
            break;
          }
        }
      }
    }
    std::vector<Ref> windows;
    if (app) {
      windows = children_of(bus, *app);
      // Active windows first.
      std::stable_partition(windows.begin(), windows.end(),
                            [&](const Ref& w) { return has_state(state_of(bus, w), ATSPI_STATE_ACTIVE); });
    } else {
      for (const Ref& a : apps) {
        for (const Ref& w : children_of(bus, a)) {
          if (has_state(state_of(bus, w), ATSPI_STATE_ACTIVE)) {
            app = a;
            windows = {w};
            break;
          }
        }
        if (app) break;
      }
    }
    if (!app) return std::nullopt;
    for (const Ref& w : windows) {
      if (auto element = focused_in(bus, w)) return Found{std::move(*element), *app};
    }
    return std::nullopt;
  }

  // The variable first, as the toolkits read it, unless a session was named.
  std::optional<std::string> a11y_address() const {
    return atspi::a11y_bus_address(session_, !options_.session_bus_address.empty(), options_.call_timeout_ms);
  }

  AtspiFocusOptions options_;
  GDBusConnection* session_;
  std::mutex mutex_;
  GDBusConnection* a11y_;
};

}  // namespace

std::unique_ptr<Focus> make_atspi_focus(AtspiFocusOptions options) {
  std::string session_address = options.session_bus_address;
  if (session_address.empty()) {
    GError* error = nullptr;
    gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (found) session_address = found;
    g_free(found);
  }
  GDBusConnection* session = session_address.empty() ? nullptr : atspi::connect_to(session_address);
  auto focus = std::make_unique<AtspiFocus>(std::move(options), session, nullptr);
  if (!focus->trusted()) return nullptr;
  return focus;
}

}  // namespace talvex::platform
