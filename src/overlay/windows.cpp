#include "overlay/windows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/numeric.h"

namespace talvex::overlay {
namespace {

namespace keys = platform::window_keys;

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// An integral number that fits T; window numbers, pids and layers are
// integers, so anything else is an unreadable value.
template <typename T>
std::optional<T> read_integer(const nlohmann::json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return std::nullopt;
    }
    return static_cast<T>(n);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    if (d < static_cast<double>(std::numeric_limits<T>::min()) || d > static_cast<double>(std::numeric_limits<T>::max())) {
      return std::nullopt;
    }
    return static_cast<T>(d);
  }
  return std::nullopt;
}

std::optional<double> read_number(const nlohmann::json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<Rect> read_bounds(const nlohmann::json* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  const auto x = read_number(member(*v, keys::rect_x));
  const auto y = read_number(member(*v, keys::rect_y));
  const auto w = read_number(member(*v, keys::rect_width));
  const auto h = read_number(member(*v, keys::rect_height));
  if (!x || !y || !w || !h) return std::nullopt;
  return Rect{*x, *y, *w, *h};
}

std::optional<WindowFact> read_window(const platform::WindowDescription& d) {
  if (!d.is_object()) return std::nullopt;
  // Fully transparent windows are invisible; a missing alpha is not a reason to drop one.
  if (const auto alpha = read_number(member(d, keys::alpha)); alpha && *alpha <= 0) return std::nullopt;
  const auto number = read_integer<std::uint32_t>(member(d, keys::number));
  const auto pid = read_integer<std::int32_t>(member(d, keys::owner_pid));
  const auto layer = read_integer<std::int32_t>(member(d, keys::layer));
  const auto bounds = read_bounds(member(d, keys::bounds));
  if (!number || !pid || !layer || !bounds) return std::nullopt;
  WindowFact fact{*number, *pid, {}, *layer, *bounds};
  if (const auto* owner = member(d, keys::owner_name); owner && owner->is_string()) {
    fact.owner = owner->get<std::string>();
  }
  return fact;
}

// Panels, menus, the menu bar and the Dock sit on layer 20 and above; a
// negative layer read unsigned is huge, so it never counts either.
bool ordinary_layer(std::int32_t layer) { return static_cast<std::uint32_t>(layer) < 20; }

std::int64_t round_to_int(double v) { return numeric::round_to_i64(v); }

}  // namespace

WindowList list_windows(platform::WindowServer& server) {
  WindowList out;
  const auto descriptions = server.on_screen_windows();
  if (!descriptions) return out;
  for (const auto& d : *descriptions) {
    if (auto fact = read_window(d)) out.push_back(std::move(*fact));
  }
  return out;
}

std::optional<WindowFact> window_at(std::span<const WindowFact> windows, Point point, std::int32_t excluded_pid) {
  for (const auto& w : windows) {
    if (w.pid != excluded_pid && ordinary_layer(w.layer) && w.bounds.contains(point)) return w;
  }
  return std::nullopt;
}

WindowSignature window_signature(std::span<const WindowFact> windows, std::int32_t own_pid) {
  WindowSignature out;
  for (const auto& w : windows) {
    if (w.pid == own_pid || !ordinary_layer(w.layer)) continue;
    out.push_back({w.number, round_to_int(w.bounds.x), round_to_int(w.bounds.y), round_to_int(w.bounds.width),
                   round_to_int(w.bounds.height)});
  }
  return out;
}

InputCounters read_input_counters(platform::WindowServer& server) {
  using T = platform::InputEventType;
  return {server.input_event_count(T::LeftMouseDown), server.input_event_count(T::RightMouseDown),
          server.input_event_count(T::OtherMouseDown), server.input_event_count(T::KeyDown),
          server.input_event_count(T::ScrollWheel)};
}

std::uint8_t luma709(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return static_cast<std::uint8_t>(std::min(255.0, std::round(y)));
}

std::vector<std::uint8_t> rgba_to_gray(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out;
  out.reserve(rgba.size() / 4);
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) out.push_back(luma709(rgba[i], rgba[i + 1], rgba[i + 2]));
  return out;
}

}  // namespace talvex::overlay
