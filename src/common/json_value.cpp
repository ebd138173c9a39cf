#include "common/json_value.h"

#include <bit>
#include <charconv>
#include <limits>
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

void Value::clear_positions() {
  end = {};
  for (Value& item : items) item.clear_positions();
  for (auto& member : members) member.second.clear_positions();
}

Value* Value::find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

Value Value::null() { return Value{}; }

Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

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

Value Value::from_number_lexeme(std::string_view lexeme) {
  Value v;
  v.kind = Kind::Number;
  const bool integer = lexeme.find_first_of(".eE") == std::string_view::npos;
  v.number_kind = !integer ? NumberKind::Float : (lexeme.starts_with('-') ? NumberKind::Signed : NumberKind::Unsigned);
  const char* first = lexeme.data();
  const char* last = first + lexeme.size();
  char shortest[32];
  const char* written = nullptr;
  if (v.number_kind == NumberKind::Unsigned) {
    std::uint64_t n = 0;
    const auto r = std::from_chars(first, last, n);
    if (r.ec == std::errc() && r.ptr == last) {
      v.integral_ = true;
      v.bits_ = n;
      written = std::to_chars(shortest, shortest + sizeof shortest, n).ptr;
    }
  } else if (v.number_kind == NumberKind::Signed) {
    std::int64_t n = 0;
    const auto r = std::from_chars(first, last, n);
    if (r.ec == std::errc() && r.ptr == last) {
      v.integral_ = true;
      v.bits_ = static_cast<std::uint64_t>(n);
      written = std::to_chars(shortest, shortest + sizeof shortest, n).ptr;
    }
  }
  if (!v.integral_) {
    double d = 0;
    // Past the double range: infinity or zero with the sign kept, as strtod gives.
    if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range) {
      d = std::strtod(std::string(lexeme).c_str(), nullptr);
    }
    v.bits_ = std::bit_cast<std::uint64_t>(d);
    if (std::isfinite(d)) written = std::to_chars(shortest, shortest + sizeof shortest, d).ptr;
  }
  float f = 0;
  const auto r = std::from_chars(first, last, f);
  v.f32_ = r.ec == std::errc::result_out_of_range ? static_cast<float>(v.f64()) : f;
  const bool reproduced = written && std::string_view(shortest, static_cast<std::size_t>(written - shortest)) == lexeme;
  if (!reproduced) v.text = lexeme;
  return v;
}

std::string Value::lexeme() const {
  if (kind != Kind::Number || !text.empty()) return text;
  char buf[32];
  char* end = buf;
  if (integral_ && number_kind == NumberKind::Signed) {
    end = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(bits_)).ptr;
  } else if (integral_) {
    end = std::to_chars(buf, buf + sizeof buf, bits_).ptr;
  } else {
    end = std::to_chars(buf, buf + sizeof buf, std::bit_cast<double>(bits_)).ptr;
  }
  return std::string(buf, end);
}

double Value::f64() const {
  if (!integral_) return std::bit_cast<double>(bits_);
  return number_kind == NumberKind::Signed ? static_cast<double>(static_cast<std::int64_t>(bits_))
                                           : static_cast<double>(bits_);
}

std::optional<std::uint64_t> Value::u64() const {
  if (kind != Kind::Number || !integral_ || number_kind != NumberKind::Unsigned) return std::nullopt;
  return bits_;
}

std::optional<std::int64_t> Value::i64() const {
  if (kind != Kind::Number || !integral_) return std::nullopt;
  if (number_kind == NumberKind::Signed) return static_cast<std::int64_t>(bits_);
  if (bits_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(bits_);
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
      return Value::from_number_lexeme(std::to_string(j.template get<std::uint64_t>()));
    case nlohmann::json::value_t::number_integer:
      return Value::from_number_lexeme(std::to_string(j.template get<std::int64_t>()));
    case nlohmann::json::value_t::number_float: {
      const double d = j.template get<double>();
      if (!std::isfinite(d)) return v;
      return Value::from_number_lexeme(format_f64(d));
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
    case Kind::Number:
      if (const auto n = v.u64()) return J(*n);
      if (const auto n = v.i64()) return J(*n);
      return J(v.f64());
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
