#include "common/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json_write.h"
#include "common/unicode.h"

namespace talvex::json {

std::string Error::to_string() const {
  if (!where.known()) return message;
  return message + " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  ReadResult<Value> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value.ok()) return value;
    skip_space();
    if (pos_ != text_.size()) {
      advance();
      return fail_here("trailing characters");
    }
    return value;
  }

 private:
  Err<Error> fail_here(std::string message) const { return fail_with(Error{std::move(message), here()}); }
  Position here() const { return Position{line_, column_}; }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }

  void skip_space() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

  ReadResult<Value> parse_value(std::size_t depth) {
    if (at_end()) return fail_here("EOF while parsing a value");
    const char c = peek();
    switch (c) {
      case 'n':
        return literal("null", Value::null());
      case 't':
        return literal("true", Value::from_bool(true));
      case 'f':
        return literal("false", Value::from_bool(false));
      case '"': {
        TALVEX_TRY_ASSIGN(auto s, parse_string());
        Value v = Value::from_string(std::move(s));
        v.end = here();
        return v;
      }
      case '[':
      case '{': {
        if (depth + 1 > kMaxDepth) {
          advance();
          return fail_here("recursion limit exceeded");
        }
        return c == '[' ? parse_array(depth + 1) : parse_object(depth + 1);
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
        advance();
        return fail_here("expected value");
    }
  }

  ReadResult<Value> literal(std::string_view word, Value v) {
    for (char expected : word) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (peek() != expected) {
        advance();
        return fail_here("expected ident");
      }
      advance();
    }
    v.end = here();
    return v;
  }

  ReadResult<Value> parse_number() {
    const std::size_t start = pos_;
    const auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') advance();
    if (!digit()) {
      if (!at_end()) advance();
      return fail_here("invalid number");
    }
    if (peek() == '0') {
      advance();
      if (digit()) {
        advance();
        return fail_here("invalid number");
      }
    } else {
      while (digit()) advance();
    }
    if (!at_end() && peek() == '.') {
      advance();
      if (!digit()) {
        if (!at_end()) advance();
        return fail_here("invalid number");
      }
      while (digit()) advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digit()) {
        if (!at_end()) advance();
        return fail_here("invalid number");
      }
      while (digit()) advance();
    }
    Value v = Value::from_number_lexeme(text_.substr(start, pos_ - start));
    // Integers too: one past the double range could only become infinity
    // (and then null) in every generic form of the value.
    if (!std::isfinite(v.f64())) {
      return fail_here("number out of range");
    }
    v.end = here();
    return v;
  }

  ReadResult<std::uint32_t> hex4() {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = peek();
      advance();
      n <<= 4;
      if (c >= '0' && c <= '9') n |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') n |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') n |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail_here("invalid escape");
    }
    return n;
  }

  ReadResult<std::string> parse_string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        advance();
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        advance();
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (at_end()) return fail_here("EOF while parsing a string");
        const char e = peek();
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            TALVEX_TRY_ASSIGN(std::uint32_t code, hex4());
            if (code >= 0xDC00 && code <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (text_.substr(pos_, 2) != "\\u") return fail_here("unexpected end of hex escape");
              advance();
              advance();
              TALVEX_TRY_ASSIGN(auto second, hex4());
              if (second < 0xDC00 || second > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
            }
            unicode::append_utf8(out, code);
            break;
          }
          default:
            return fail_here("invalid escape");
        }
        continue;
      }
      // A run of plain ASCII goes at once; it holds no line feed.
      if (static_cast<unsigned char>(c) < 0x80) {
        std::size_t end = pos_ + 1;
        while (end < text_.size()) {
          const auto b = static_cast<unsigned char>(text_[end]);
          if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
          ++end;
        }
        out.append(text_, pos_, end - pos_);
        column_ += end - pos_;
        pos_ = end;
        continue;
      }
      // Raw bytes: copy one UTF-8 sequence, refusing invalid ones.
      std::size_t len = 1;
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0xF0) len = 4;
      else if (b >= 0xE0) len = 3;
      else if (b >= 0x80) len = 2;
      const std::string_view seq = text_.substr(pos_, len);
      if (seq.size() != len || !unicode::is_valid_utf8(seq)) {
        advance();
        return fail_here("invalid unicode code point");
      }
      out += seq;
      for (std::size_t i = 0; i < len; ++i) advance();
    }
  }

  // Items of a flat array before the first nested value or string, counted
  // ahead so a long list of numbers is allocated once: a growing vector
  // holds its old and new buffers at once. Never more than the array holds.
  std::size_t items_ahead() const {
    std::size_t commas = 0;
    for (std::size_t i = pos_; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == ',') ++commas;
      if (c == ']' || c == '[' || c == '{' || c == '"') return commas + 1;
    }
    return 0;
  }

  ReadResult<Value> parse_array(std::size_t depth) {
    advance();
    Value v;
    v.kind = Kind::Array;
    skip_space();
    if (!at_end() && peek() == ']') {
      advance();
      v.end = here();
      return v;
    }
    v.items.reserve(items_ahead());
    while (true) {
      skip_space();
      TALVEX_TRY_ASSIGN(auto item, parse_value(depth));
      v.items.push_back(std::move(item));
      skip_space();
      if (at_end()) return fail_here("EOF while parsing a list");
      const char c = peek();
      advance();
      if (c == ']') break;
      if (c != ',') return fail_here("expected `,` or `]`");
      skip_space();
      if (!at_end() && peek() == ']') {
        advance();
        return fail_here("trailing comma");
      }
    }
    v.end = here();
    return v;
  }

  ReadResult<Value> parse_object(std::size_t depth) {
    advance();
    Value v;
    v.kind = Kind::Object;
    skip_space();
    if (!at_end() && peek() == '}') {
      advance();
      v.end = here();
      return v;
    }
    // Enough for most stored objects without growing member by member.
    v.members.reserve(8);
    while (true) {
      skip_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        return fail_here("key must be a string");
      }
      TALVEX_TRY_ASSIGN(auto key, parse_string());
      skip_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return fail_here("expected `:`");
      }
      advance();
      skip_space();
      TALVEX_TRY_ASSIGN(auto member, parse_value(depth));
      v.members.emplace_back(std::move(key), std::move(member));
      skip_space();
      if (at_end()) return fail_here("EOF while parsing an object");
      const char c = peek();
      advance();
      if (c == '}') break;
      if (c != ',') return fail_here("expected `,` or `}`");
      skip_space();
      if (!at_end() && peek() == '}') {
        advance();
        return fail_here("trailing comma");
      }
    }
    v.end = here();
    return v;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
};

// An integer beyond 64 bits can only be held as a float, and is named as one.
std::string describe_as_float(const Value& v) {
  const double d = v.f64();
  return "floating point `" + (std::isfinite(d) ? format_f64(d) : v.lexeme()) + "`";
}

template <typename T>
ReadResult<T> read_integer(const Value& v, std::string_view expected) {
  if (v.kind != Kind::Number || v.number_kind == NumberKind::Float) return fail_with(invalid_type(v, expected));
  if (v.number_kind == NumberKind::Signed && !std::numeric_limits<T>::is_signed) {
    return fail_with(invalid_value(v, expected));
  }
  const auto too_wide = [&] {
    return fail_with(Error{"invalid type: " + describe_as_float(v) + ", expected " + std::string(expected), v.end});
  };
  // Read at full width first so an out-of-range value is reported as such.
  if (v.number_kind == NumberKind::Signed) {
    const auto n = v.i64();
    if (!n) return too_wide();
    if (*n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return fail_with(invalid_value(v, expected));
    return static_cast<T>(*n);
  }
  const auto n = v.u64();
  if (!n) return too_wide();
  if (*n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail_with(invalid_value(v, expected));
  return static_cast<T>(*n);
}

}  // namespace

ReadResult<Value> parse(std::string_view text) { return Parser(text).document(); }

std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::String:
      return "string " + json::quoted(value.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    case Kind::Number:
      if (value.number_kind == NumberKind::Float) return describe_as_float(value);
      return "integer `" + value.lexeme() + "`";
  }
  return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected), found.end};
}

Error invalid_value(const Value& found, std::string_view expected) {
  return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected), found.end};
}

Error invalid_length(std::size_t length, std::string_view expected, Position where) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected), where};
}

Error missing_field(std::string_view name, Position where) {
  return Error{"missing field `" + std::string(name) + "`", where};
}

Error duplicate_field(std::string_view name, Position where) {
  return Error{"duplicate field `" + std::string(name) + "`", where};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants, Position where) {
  std::string message = "unknown variant `" + std::string(name) + "`, expected ";
  if (variants.empty()) {
    message += "none";
  } else if (variants.size() == 1) {
    message += "`" + std::string(variants[0]) + "`";
  } else if (variants.size() == 2) {
    message += "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i) message += ", ";
      message += "`" + std::string(variants[i]) + "`";
    }
  }
  return Error{std::move(message), where};
}

Error custom(std::string message, Position where) { return Error{std::move(message), where}; }

ReadResult<std::string> read_string(const Value& v) {
  if (v.kind != Kind::String) return fail_with(invalid_type(v, "a string"));
  return v.text;
}

ReadResult<bool> read_bool(const Value& v) {
  if (v.kind != Kind::Bool) return fail_with(invalid_type(v, "a boolean"));
  return v.boolean;
}

ReadResult<std::int32_t> read_i32(const Value& v) { return read_integer<std::int32_t>(v, "i32"); }
ReadResult<std::int64_t> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }
ReadResult<std::uint8_t> read_u8(const Value& v) { return read_integer<std::uint8_t>(v, "u8"); }
ReadResult<std::uint16_t> read_u16(const Value& v) { return read_integer<std::uint16_t>(v, "u16"); }
ReadResult<std::uint32_t> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
ReadResult<std::uint64_t> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }

ReadResult<float> read_f32(const Value& v) {
  if (v.kind != Kind::Number) return fail_with(invalid_type(v, "f32"));
  return v.f32();
}

ReadResult<double> read_f64(const Value& v) {
  if (v.kind != Kind::Number) return fail_with(invalid_type(v, "f64"));
  return v.f64();
}

ReadResult<std::vector<std::string>> read_string_list(const Value& v) {
  if (v.kind != Kind::Array) return fail_with(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.items.size());
  for (const Value& item : v.items) {
    TALVEX_TRY_ASSIGN(auto s, read_string(item));
    out.push_back(std::move(s));
  }
  return out;
}

ReadResult<Variant> read_variant(const Value& v) {
  if (v.kind == Kind::String) return Variant{v.text, nullptr};
  if (v.kind == Kind::Object) {
    if (v.members.size() != 1) return fail_with(invalid_value(v, "map with a single key"));
    return Variant{v.members[0].first, &v.members[0].second};
  }
  return fail_with(invalid_type(v, "string or map"));
}

ReadResult<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> variants) {
  auto variant = read_variant(v);
  if (!variant.ok()) return fail_with(std::move(variant).error());
  std::size_t index = 0;
  while (index < variants.size() && variants[index] != variant->name) ++index;
  if (index == variants.size()) return fail_with(unknown_variant(variant->name, variants, v.end));
  if (variant->data && !variant->data->is_null()) return fail_with(invalid_type(*variant->data, "unit variant"));
  return index;
}

ReadResult<std::vector<bool>> read_record(const Value& v, const RecordShape& shape, const FieldReader& on_field) {
  std::vector<bool> seen(shape.fields.size(), false);
  if (v.kind == Kind::Object) {
    for (const auto& [key, member] : v.members) {
      std::size_t index = 0;
      while (index < shape.fields.size() && shape.fields[index] != key) ++index;
      if (index == shape.fields.size()) continue;
      if (seen[index]) return fail_with(duplicate_field(key, member.end));
      seen[index] = true;
      auto r = on_field(index, member);
      if (!r.ok()) return fail_with(std::move(r).error());
    }
    return seen;
  }
  if (v.kind == Kind::Array && shape.allow_array) {
    if (v.items.size() > shape.fields.size()) {
      return fail_with(invalid_length(v.items.size(), "fewer elements in array", v.end));
    }
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      seen[i] = true;
      auto r = on_field(i, v.items[i]);
      if (!r.ok()) return fail_with(std::move(r).error());
    }
    return seen;
  }
  return fail_with(invalid_type(v, shape.name));
}

}  // namespace talvex::json
