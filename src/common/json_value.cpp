#include "common/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/json_write.h"

namespace talvex::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

const Value* Value::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value Value::null() { return Value{}; }

Value Value::from_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::from_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::from_number_lexeme(std::string lexeme) {
  Value v;
  v.kind = Kind::Number;
  const bool integer = lexeme.find_first_of(".eE") == std::string::npos;
  v.number_kind = !integer ? NumberKind::Float : (lexeme.starts_with('-') ? NumberKind::Signed : NumberKind::Unsigned);
  v.text = std::move(lexeme);
  return v;
}

namespace {

template <typename J>
Value convert(const J& j) {
  Value v;
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return v;
    case nlohmann::json::value_t::boolean:
      return Value::from_bool(j.template get<bool>());
    case nlohmann::json::value_t::string:
      return Value::from_string(j.template get<std::string>());
    case nlohmann::json::value_t::number_unsigned:
      v.kind = Kind::Number;
      v.number_kind = NumberKind::Unsigned;
      v.text = std::to_string(j.template get<std::uint64_t>());
      return v;
    case nlohmann::json::value_t::number_integer: {
      const auto n = j.template get<std::int64_t>();
      v.kind = Kind::Number;
      v.number_kind = n < 0 ? NumberKind::Signed : NumberKind::Unsigned;
      v.text = std::to_string(n);
      return v;
    }
    case nlohmann::json::value_t::number_float: {
      const double d = j.template get<double>();
      if (!std::isfinite(d)) return v;
      v.kind = Kind::Number;
      v.number_kind = NumberKind::Float;
      v.text = format_f64(d);
      return v;
    }
    case nlohmann::json::value_t::array:
      v.kind = Kind::Array;
      for (const auto& item : j) v.items.push_back(convert(item));
      return v;
    case nlohmann::json::value_t::object:
      v.kind = Kind::Object;
      for (auto it = j.begin(); it != j.end(); ++it) v.members.emplace_back(it.key(), convert(it.value()));
      return v;
    case nlohmann::json::value_t::binary:
      return v;
  }
  return v;
}

template <typename J>
J back(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return J();
    case Kind::Bool:
      return J(v.boolean);
    case Kind::String:
      return J(v.text);
    case Kind::Number: {
      if (v.number_kind == NumberKind::Unsigned) {
        std::uint64_t n = 0;
        const auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
        if (r.ec == std::errc() && r.ptr == v.text.data() + v.text.size()) return J(n);
      } else if (v.number_kind == NumberKind::Signed) {
        std::int64_t n = 0;
        const auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
        if (r.ec == std::errc() && r.ptr == v.text.data() + v.text.size()) return J(n);
      }
      return J(std::strtod(v.text.c_str(), nullptr));
    }
    case Kind::Array: {
      J out = J::array();
      for (const auto& item : v.items) out.push_back(back<J>(item));
      return out;
    }
    case Kind::Object: {
      J out = J::object();
      for (const auto& [key, member] : v.members) out[key] = back<J>(member);
      return out;
    }
  }
  return J();
}

}  // namespace

Value Value::from_nlohmann(const nlohmann::json& value) { return convert(value); }
Value Value::from_nlohmann(const nlohmann::ordered_json& value) { return convert(value); }
nlohmann::json Value::to_nlohmann() const { return back<nlohmann::json>(*this); }
nlohmann::ordered_json Value::to_ordered() const { return back<nlohmann::ordered_json>(*this); }

}  // namespace talvex::json
