#pragma once
// A lossless JSON document for strict, typed reading of stored formats:
// object members keep their order and duplicates, numbers keep their lexeme
// (so a 32-bit float is read straight from its text), and every value knows
// where it ended in the source text for error messages.
//
// A number is parsed once, when it is read; its lexeme is kept as text only
// when the parsed value would not write it back the same, so a long array of
// numbers (a page's audio samples) holds no string per element.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace talvex::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Integers without fraction or exponent are Unsigned (non-negative) or
// Signed (negative); everything else is Float.
enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

// Line and column (1-based) just past the value in its source text; zero when
// the value did not come from text.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool known() const { return line != 0; }
};

struct Value {
  using Member = std::pair<std::string, Value>;

  Kind kind = Kind::Null;
  bool boolean = false;
  NumberKind number_kind = NumberKind::Unsigned;

 private:
  // Beside the kinds, where they fill the padding.
  bool integral_ = false;  // an integer lexeme within 64 bits: bits_ is it
  float f32_ = 0;
  std::uint64_t bits_ = 0;  // otherwise the double's bits

 public:
  std::string text;  // string contents; see lexeme() for numbers
  std::vector<Value> items;
  std::vector<Member> members;
  Position end;

  // Out of line: a vector of pairs holding Value may only be destroyed where
  // Value is complete (libstdc++ checks this under clang).
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_bool() const { return kind == Kind::Bool; }

  // A number as it was written.
  std::string lexeme() const;
  // A number's value: the nearest double, the nearest float (read from the
  // lexeme, not through the double), and an integer lexeme's value when it
  // fits 64 bits.
  double f64() const;
  float f32() const { return f32_; }
  std::optional<std::uint64_t> u64() const;
  std::optional<std::int64_t> i64() const;

  // Forgets where this value and everything in it stood in its source text.
  void clear_positions();

  // The last member with this key (later duplicates win), or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  static Value null();
  static Value object();
  static Value from_bool(bool b);
  static Value from_string(std::string s);
  static Value from_number_lexeme(std::string_view lexeme);

  // Conversion from and to the generic JSON value type. Going to nlohmann,
  // duplicate members collapse (the later wins) and objects are sorted.
  static Value from_nlohmann(const nlohmann::json& value);
  static Value from_nlohmann(const nlohmann::ordered_json& value);
  nlohmann::json to_nlohmann() const;
  nlohmann::ordered_json to_ordered() const;
};

}  // namespace talvex::json
