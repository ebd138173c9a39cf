#include "overlay/geometry.h"

#include <array>
#include <cmath>
#include <string_view>

namespace talvex::overlay {
namespace {

nlohmann::ordered_json number_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

constexpr std::array<std::string_view, 4> kRectFields = {"x", "y", "width", "height"};

}  // namespace

nlohmann::ordered_json point_xy_to_json_value(double x, double y) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["x"] = number_or_null(x);
  out["y"] = number_or_null(y);
  return out;
}

nlohmann::ordered_json rect_to_json(const Rect& rect) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["x"] = number_or_null(rect.x);
  out["y"] = number_or_null(rect.y);
  out["width"] = number_or_null(rect.width);
  out["height"] = number_or_null(rect.height);
  return out;
}

void write_rect(json::Writer& out, const Rect& rect) {
  out.begin_object();
  out.key("x").f64(rect.x);
  out.key("y").f64(rect.y);
  out.key("width").f64(rect.width);
  out.key("height").f64(rect.height);
  out.end_object();
}

json::ReadResult<Rect> read_rect(const json::Value& value) {
  Rect rect;
  double* slots[] = {&rect.x, &rect.y, &rect.width, &rect.height};
  const json::RecordShape shape{"struct Rect", kRectFields, true};
  auto present = json::read_record(value, shape, [&](std::size_t index, const json::Value& field) -> Result<void, json::Error> {
    TALVEX_TRY_ASSIGN(auto number, json::read_f64(field));
    *slots[index] = number;
    return {};
  });
  if (!present) return fail_with(std::move(present).error());
  if (value.is_array() && value.items.size() < kRectFields.size()) {
    return fail_with(json::invalid_length(value.items.size(), "struct Rect with 4 elements", value.end));
  }
  for (std::size_t i = 0; i < kRectFields.size(); ++i) {
    if (!(*present)[i]) return fail_with(json::missing_field(kRectFields[i], value.end));
  }
  return rect;
}

}  // namespace talvex::overlay
