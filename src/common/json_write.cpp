#include "common/json_write.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/json_value.h"
#include "common/unicode.h"

namespace talvex::json {
namespace {

// Lays out shortest round-trip digits the way the stored formats expect:
// plain decimals for moderate magnitudes, an exponent beyond them.
template <typename F>
std::string format_shortest(F value, int max_int_digits, int min_frac_exponent) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;    // value = digits * 10^k
  if (k >= 0 && kk <= max_int_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_frac_exponent && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f32(float value) { return format_shortest(value, 13, -6); }
std::string format_f64(double value) { return format_shortest(value, 16, -5); }

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  if (unicode::valid_utf8_prefix(text) != text.size()) {
    append_quoted(out, unicode::to_utf8_lossy(text));
    return;
  }
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          append_u_escape(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string quoted_ascii(std::string_view text) {
  const std::string plain = quoted(text);
  std::string out;
  out.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size();) {
    const auto b = static_cast<unsigned char>(plain[i]);
    if (b < 0x80) {
      out += plain[i++];
      continue;
    }
    // Valid UTF-8 by now: one scalar of 2 to 4 bytes.
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    std::uint32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(plain[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      append_u_escape(out, 0xD800 + (c >> 10));
      append_u_escape(out, 0xDC00 + (c & 0x3FF));
    } else {
      append_u_escape(out, c);
    }
  }
  return out;
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_ += ',';
  if (pretty_) {
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
  }
  level.empty = false;
}

void Writer::close(char bracket) {
  const bool was_empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !was_empty) {
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
  }
  out_ += bracket;
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  stack_.push_back({});
  return *this;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({});
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::i64(std::int64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::u64(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::f32(float x) {
  if (!std::isfinite(x)) return null();
  before_value();
  out_ += format_f32(x);
  return *this;
}

Writer& Writer::f64(double x) {
  if (!std::isfinite(x)) return null();
  before_value();
  out_ += format_f64(x);
  return *this;
}

Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

template <typename J>
void Writer::generic(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        generic(it.value());
      }
      end_object();
      break;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& item : v) generic(item);
      end_array();
      break;
    case nlohmann::json::value_t::string:
      string(v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      boolean(v.template get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      i64(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      u64(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      f64(v.template get<double>());
      break;
    default:
      null();
  }
}

Writer& Writer::value(const nlohmann::json& v) {
  generic(v);
  return *this;
}

Writer& Writer::value(const nlohmann::ordered_json& v) {
  generic(v);
  return *this;
}

Writer& Writer::lossless(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return null();
    case Kind::Bool:
      return boolean(v.boolean);
    case Kind::String:
      return string(v.text);
    case Kind::Number:
      return raw(v.lexeme());
    case Kind::Array:
      begin_array();
      for (const auto& item : v.items) lossless(item);
      return end_array();
    case Kind::Object:
      begin_object();
      for (const auto& [name, member] : v.members) {
        key(name);
        lossless(member);
      }
      return end_object();
  }
  return *this;
}

}  // namespace talvex::json
