#include "overlay/sanitize.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/json_write.h"
#include "common/unicode.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;

const json* find(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// `first` when the mark has it, whatever its value, else `second`.
const json* either(const json& object, std::string_view first, std::string_view second) {
  if (const json* v = find(object, first)) return v;
  return find(object, second);
}

std::optional<double> coordinate_at(const json& object, std::string_view key) {
  const json* v = find(object, key);
  return v ? parse_coordinate(*v) : std::nullopt;
}

std::optional<std::string> text_at(const json* v, std::size_t limit) {
  return v ? clean_text(*v, limit) : std::nullopt;
}

std::optional<std::string> text_at(const json& object, std::string_view key, std::size_t limit) {
  return text_at(find(object, key), limit);
}

std::optional<Point> point_at(const json& object, std::string_view key) {
  const json* v = find(object, key);
  return v ? parse_point(*v) : std::nullopt;
}

std::optional<std::vector<double>> number_list_at(const json& object, std::string_view key, std::size_t limit) {
  const json* v = find(object, key);
  return v ? parse_number_list(*v, limit) : std::nullopt;
}

std::string valid_utf8(const std::string& text) {
  if (unicode::is_valid_utf8(text)) return text;
  return unicode::encode(unicode::decode_lossy(text));
}

// Full Unicode lowercasing, so a kind spelt with e.g. the Kelvin sign still
// matches its ASCII name the way the page's own lowercasing would.
std::string lowercase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

json point_json(Point p) {
  json out = json::object();
  out["x"] = p.x;
  out["y"] = p.y;
  return out;
}

json rect_json(const Rect& r) {
  json out = json::object();
  out["x"] = r.x;
  out["y"] = r.y;
  out["width"] = r.width;
  out["height"] = r.height;
  return out;
}

json numbers_json(const std::vector<double>& numbers) {
  json out = json::array();
  for (double n : numbers) out.push_back(n);
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_color(std::string_view text) {
  if (text.size() < 4 || text.size() > 9 || text.front() != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

constexpr std::array<std::string_view, 12> kPartKinds = {"box",  "sphere",  "cylinder", "cone",  "torus", "capsule",
                                                         "tube", "lathe",   "extrude",  "arrow", "gear",  "spring"};
constexpr std::array<std::string_view, 7> kMaterials = {"matte", "plastic", "metal", "glass", "rubber", "wood", "glow"};

std::optional<json> sanitize_shape_part(const json& raw) {
  if (!raw.is_object()) return std::nullopt;
  const auto kind_text = text_at(either(raw, "kind", "type"), 20);
  if (!kind_text) return std::nullopt;
  const std::string kind = lowercase(*kind_text);
  if (!one_of(kind, kPartKinds)) return std::nullopt;

  json out = json::object();
  out["kind"] = kind;
  if (auto name = text_at(raw, "name", 40)) out["name"] = *name;
  for (const char* key : {"size", "position", "rotation"}) {
    if (auto list = number_list_at(raw, key, 4)) out[key] = numbers_json(*list);
  }
  if (const json* points = find(raw, "points"); points && points->is_array()) {
    json kept = json::array();
    bool good = true;
    const std::size_t count = std::min<std::size_t>(points->size(), 64);
    for (std::size_t i = 0; i < count && good; ++i) {
      auto list = parse_number_list((*points)[i], 3);
      if (list) {
        kept.push_back(numbers_json(*list));
      } else {
        good = false;
      }
    }
    if (good) out["points"] = std::move(kept);
  }
  if (auto depth = coordinate_at(raw, "depth")) out["depth"] = *depth;
  if (auto color = text_at(raw, "color", 20); color && is_color(*color)) out["color"] = *color;
  if (auto material = text_at(raw, "material", 12)) {
    std::string lowered = lowercase(*material);
    if (one_of(lowered, kMaterials)) out["material"] = std::move(lowered);
  }
  if (auto opacity = coordinate_at(raw, "opacity")) out["opacity"] = std::clamp(*opacity, 0.05, 1.0);
  return out;
}

std::optional<json> sanitize_figure_label(const json& raw) {
  if (!raw.is_object()) return std::nullopt;
  auto text = text_at(raw, "text", 30);
  auto at = number_list_at(raw, "at", 3);
  if (!text || !at || at->size() != 3) return std::nullopt;
  json out = json::object();
  out["text"] = *text;
  out["at"] = numbers_json(*at);
  return out;
}

std::optional<json> sanitize_diagram_node(const json& raw, std::size_t index) {
  if (!raw.is_object()) return std::nullopt;
  auto label = text_at(either(raw, "label", "id"), 40);
  if (!label) return std::nullopt;
  json out = json::object();
  out["label"] = *label;
  out["id"] = text_at(raw, "id", 40).value_or("n" + std::to_string(index));
  return out;
}

std::optional<json> sanitize_diagram_edge(const json& raw, const std::vector<std::string>& node_ids) {
  if (!raw.is_object()) return std::nullopt;
  auto from = text_at(raw, "from", 40);
  auto to = text_at(raw, "to", 40);
  if (!from || !to) return std::nullopt;
  const auto known = [&](const std::string& id) { return std::find(node_ids.begin(), node_ids.end(), id) != node_ids.end(); };
  if (!known(*from) || !known(*to)) return std::nullopt;
  json out = json::object();
  out["from"] = *from;
  out["to"] = *to;
  if (auto label = text_at(raw, "label", 30)) out["label"] = *label;
  return out;
}

// Items of `list` (when it is an array), at most `limit`, each kept when
// `sanitize(item, index)` keeps it.
template <typename F>
json kept_items(const json* list, std::size_t limit, F&& sanitize) {
  json out = json::array();
  if (list == nullptr || !list->is_array()) return out;
  const std::size_t count = std::min(list->size(), limit);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto item = sanitize((*list)[i], i)) out.push_back(std::move(*item));
  }
  return out;
}

void clamp_size(const json& raw, json& out, std::string_view key, double lo, double hi) {
  if (auto v = coordinate_at(raw, key)) out[std::string(key)] = std::clamp(*v, lo, hi);
}

enum class Group { Point, Rect, Span, Path, Text, Step, Caption, Card, Figure, Diagram };

std::optional<Group> group_of(std::string_view kind) {
  struct Entry {
    std::string_view kind;
    Group group;
  };
  static constexpr std::array<Entry, 19> kKinds = {{
      {"point", Group::Point},   {"check", Group::Point},     {"cross", Group::Point},    {"frame", Group::Rect},
      {"ring", Group::Rect},     {"target", Group::Rect},     {"spotlight", Group::Rect}, {"arrow", Group::Span},
      {"strike", Group::Span},   {"underline", Group::Span},  {"line", Group::Path},      {"shape", Group::Path},
      {"text", Group::Text},     {"label", Group::Text},      {"step", Group::Step},      {"caption", Group::Caption},
      {"card", Group::Card},     {"figure", Group::Figure},   {"diagram", Group::Diagram},
  }};
  for (const auto& e : kKinds) {
    if (e.kind == kind) return e.group;
  }
  return std::nullopt;
}

bool parse_decimal(std::string_view text, double& out) {
  // A single leading plus is allowed as in ordinary decimal notation.
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == end;
}

std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<double> parse_coordinate(const json& value) {
  double d = 0;
  if (value.is_number()) {
    d = value.get<double>();
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!unicode::is_valid_utf8(text) || !parse_decimal(unicode::trim(text), d)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d) || std::fabs(d) > kMaxCoordinate) return std::nullopt;
  return d;
}

std::optional<Point> parse_point(const json& value) {
  if (value.is_object()) {
    auto x = coordinate_at(value, "x");
    auto y = coordinate_at(value, "y");
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
  }
  if (value.is_array() && value.size() >= 2) {
    auto x = parse_coordinate(value[0]);
    auto y = parse_coordinate(value[1]);
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
  }
  return std::nullopt;
}

std::optional<std::vector<double>> parse_number_list(const json& value, std::size_t limit) {
  if (!value.is_array()) return std::nullopt;
  std::vector<double> out;
  const std::size_t count = std::min(value.size(), limit);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto n = parse_coordinate(value[i]);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

std::optional<Rect> parse_rect(const json& value) {
  std::optional<double> x, y, w, h;
  if (value.is_object()) {
    x = coordinate_at(value, "x");
    y = coordinate_at(value, "y");
    if (!x || !y) return std::nullopt;
    const json* wv = either(value, "width", "w");
    const json* hv = either(value, "height", "h");
    if (wv) w = parse_coordinate(*wv);
    if (hv) h = parse_coordinate(*hv);
  } else if (value.is_array() && value.size() >= 4) {
    x = parse_coordinate(value[0]);
    y = parse_coordinate(value[1]);
    w = parse_coordinate(value[2]);
    h = parse_coordinate(value[3]);
  }
  if (!x || !y || !w || !h || !(*w > 0) || !(*h > 0)) return std::nullopt;
  return Rect{*x, *y, *w, *h};
}

std::optional<std::string> clean_text(const json& value, std::size_t limit) {
  std::string text;
  if (value.is_number_unsigned()) {
    text = std::to_string(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    text = std::to_string(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    text = ::talvex::json::format_f64(d);
  } else if (value.is_string()) {
    text = std::string(unicode::trim(valid_utf8(value.get_ref<const std::string&>())));
  } else {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // Cut after `limit` scalar values: skip UTF-8 continuation bytes.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) {
      text.resize(i);
      break;
    }
    ++count;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<Point> read_mark_at(const json& raw) {
  if (auto at = point_at(raw, "at")) return at;
  const json* x = find(raw, "x");
  const json* y = find(raw, "y");
  if (x && y) return parse_point(json::array({*x, *y}));
  return std::nullopt;
}

Point default_placement(const Rect& frame, std::uint64_t& counter) {
  const std::uint64_t c = counter;
  double x = (c % 4 < 2) ? frame.x + frame.width - 440 : frame.x + 40;
  if (x < frame.x) x = frame.x;
  const double y = (c % 2 == 0) ? frame.y + 70 : frame.y + 0.48 * frame.height;
  ++counter;
  return {x, y};
}

std::vector<std::string> default_image_host_allow_list() {
  return {"images.unsplash.com", "upload.wikimedia.org", "images.pexels.com", "content.quentar.com"};
}

MarkSanitizer::MarkSanitizer(std::vector<std::string> image_host_allow_list) : hosts_(std::move(image_host_allow_list)) {
  for (auto& host : hosts_) host = lowercase_ascii(host);
}

bool MarkSanitizer::check_image_url(std::string_view url) const {
  // Only the plain "https://authority" form is read. Anything a browser might
  // resolve to another host than this reading (back slashes, user info,
  // percent escapes, white space, controls, non-ASCII hosts) is refused.
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || lowercase_ascii(url.substr(0, kScheme.size())) != kScheme) return false;
  std::string_view rest = url.substr(kScheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  for (char ch : authority) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || ch == '\\' || ch == '@' || ch == '%') return false;
  }
  std::string_view host = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (!port.empty() && std::stoul(std::string(port)) > 65535) return false;
  }
  if (host.empty()) return false;
  const std::string lowered = lowercase_ascii(host);
  return std::find(hosts_.begin(), hosts_.end(), lowered) != hosts_.end();
}

std::optional<json> MarkSanitizer::sanitize_mark(const json& raw, std::string_view id, const Rect& frame,
                                                 std::uint64_t& counter) const {
  if (!raw.is_object()) return std::nullopt;
  const auto kind_text = text_at(either(raw, "type", "kind"), 20);
  if (!kind_text) return std::nullopt;
  const std::string kind = lowercase(*kind_text);
  const auto group = group_of(kind);
  if (!group) return std::nullopt;

  json out = json::object();
  out["id"] = std::string(id);
  out["kind"] = kind;
  if (auto label = text_at(raw, "label", 60)) out["label"] = *label;

  // Card, figure and diagram: placed by default when `at` is unusable.
  std::optional<Point> head_at;
  const bool has_head = *group == Group::Card || *group == Group::Figure || *group == Group::Diagram;
  if (has_head) {
    head_at = point_at(raw, "at");
    if (auto title = text_at(raw, "title", 80)) out["title"] = *title;
  }

  switch (*group) {
    case Group::Point: {
      auto at = read_mark_at(raw);
      if (!at) return std::nullopt;
      out["at"] = point_json(*at);
      break;
    }
    case Group::Rect: {
      const json* src = either(raw, "box", "rect");
      auto rect = src ? parse_rect(*src) : std::nullopt;
      if (!rect) return std::nullopt;
      out["rect"] = rect_json(*rect);
      break;
    }
    case Group::Span: {
      auto from = point_at(raw, "from");
      auto to = point_at(raw, "to");
      if (!from || !to) return std::nullopt;
      out["from"] = point_json(*from);
      out["to"] = point_json(*to);
      break;
    }
    case Group::Path: {
      const json* points = find(raw, "points");
      if (points == nullptr || !points->is_array()) return std::nullopt;
      json kept = json::array();
      const std::size_t count = std::min<std::size_t>(points->size(), 64);
      for (std::size_t i = 0; i < count; ++i) {
        auto p = parse_point((*points)[i]);
        if (!p) return std::nullopt;
        kept.push_back(point_json(*p));
      }
      if (kept.size() < 2) return std::nullopt;
      out["points"] = std::move(kept);
      break;
    }
    case Group::Text: {
      const bool is_text = kind == "text";
      auto text = text_at(either(raw, "text", "label"), is_text ? 120 : 60);
      auto at = read_mark_at(raw);
      if (!text || !at) return std::nullopt;
      out.erase("label");
      out["text"] = *text;
      out["at"] = point_json(*at);
      if (is_text) clamp_size(raw, out, "size", 12, 64);
      break;
    }
    case Group::Step: {
      const json* src = either(raw, "n", "number");
      auto n = src ? parse_coordinate(*src) : std::nullopt;
      auto at = read_mark_at(raw);
      if (!n || !at) return std::nullopt;
      out["n"] = static_cast<std::int64_t>(std::clamp(std::round(*n), 0.0, 99.0));
      out["at"] = point_json(*at);
      break;
    }
    case Group::Caption: {
      auto text = text_at(raw, "text", 240);
      if (!text) return std::nullopt;
      out.erase("label");
      out["text"] = *text;
      break;
    }
    case Group::Card: {
      auto text = text_at(either(raw, "text", "body"), 400);
      auto image = text_at(raw, "image", 600);
      if (image && !check_image_url(*image)) image.reset();
      if (!out.contains("title") && !text && !image) return std::nullopt;
      if (text) out["text"] = *text;
      if (image) out["image"] = *image;
      break;
    }
    case Group::Figure: {
      const json* parts = find(raw, "parts");
      if (parts == nullptr || !parts->is_array()) return std::nullopt;
      json kept = kept_items(parts, 80, [](const json& item, std::size_t) { return sanitize_shape_part(item); });
      if (kept.empty()) return std::nullopt;
      out["parts"] = std::move(kept);
      out["labels"] = kept_items(find(raw, "labels"), 12, [](const json& item, std::size_t) { return sanitize_figure_label(item); });
      clamp_size(raw, out, "width", 180, 560);
      clamp_size(raw, out, "height", 180, 560);
      break;
    }
    case Group::Diagram: {
      const json* nodes = find(raw, "nodes");
      if (nodes == nullptr || !nodes->is_array()) return std::nullopt;
      json kept = kept_items(nodes, 24, [](const json& item, std::size_t i) { return sanitize_diagram_node(item, i); });
      if (kept.empty()) return std::nullopt;
      std::vector<std::string> ids;
      for (const auto& node : kept) ids.push_back(node["id"].get<std::string>());
      out["nodes"] = std::move(kept);
      out["edges"] = kept_items(find(raw, "edges"), 72, [&](const json& item, std::size_t) { return sanitize_diagram_edge(item, ids); });
      if (auto direction = text_at(raw, "direction", 8); direction && (*direction == "down" || *direction == "right")) {
        out["direction"] = *direction;
      }
      break;
    }
  }

  // Placed last, so a rejected mark does not use up a spot.
  if (has_head) out["at"] = point_json(head_at ? *head_at : default_placement(frame, counter));
  return out;
}

}  // namespace talvex::overlay
