#pragma once
// JSON writing with exact control of layout: member order as written, 32-bit
// floats in their shortest round-trip form, and the compact or two-space
// pretty layout.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace talvex::json {

struct Value;

// Shortest decimal text that reads back to the same float, always with a
// fraction or an exponent: 0.0, 0.5, 1.0, 0.85, 10000000.0, 1e-7, 1.5e20.
// Precondition: finite.
std::string format_f32(float value);
std::string format_f64(double value);

// Appends the JSON string literal of the text (non-ASCII unescaped); an
// invalid UTF-8 sequence becomes U+FFFD, so the output is always JSON.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);
// The same literal in plain ASCII, everything past it as \u escapes: safe
// inside a script whatever the text holds (line separators, "</script>").
std::string quoted_ascii(std::string_view text);

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& null();
  Writer& boolean(bool b);
  Writer& string(std::string_view text);
  Writer& i64(std::int64_t n);
  Writer& u64(std::uint64_t n);
  // Non-finite floats are written as null.
  Writer& f32(float x);
  Writer& f64(double x);
  // A generic value; its objects' members are written in the value's order.
  Writer& value(const nlohmann::json& v);
  Writer& value(const nlohmann::ordered_json& v);
  Writer& lossless(const Value& v);
  // Already formatted JSON text for one value.
  Writer& raw(std::string_view json_text);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void close(char bracket);
  template <typename J>
  void generic(const J& v);

  struct Level {
    bool empty = true;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

}  // namespace talvex::json
