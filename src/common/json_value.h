#pragma once
// A lossless JSON document for strict, typed reading of stored formats:
// object members keep their order and duplicates, numbers keep their lexeme
// (so a 32-bit float is read straight from its text), and every value knows
// where it ended in the source text for error messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace talvex::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// Integers without fraction or exponent are Unsigned (non-negative) or
// Signed (negative); everything else is Float.
enum class NumberKind { Unsigned, Signed, Float };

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
  std::string text;  // string contents, or a number's lexeme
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

  // The last member with this key (later duplicates win), or nullptr.
  const Value* find(std::string_view key) const;

  static Value null();
  static Value from_bool(bool b);
  static Value from_string(std::string s);
  static Value from_number_lexeme(std::string lexeme);

  // Conversion from and to the generic JSON value type. Going to nlohmann,
  // duplicate members collapse (the later wins) and objects are sorted.
  static Value from_nlohmann(const nlohmann::json& value);
  static Value from_nlohmann(const nlohmann::ordered_json& value);
  nlohmann::json to_nlohmann() const;
  nlohmann::ordered_json to_ordered() const;
};

}  // namespace talvex::json
