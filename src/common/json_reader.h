#pragma once
// Strict JSON reading: RFC 8259 text to a lossless Value, and typed readers
// whose failures use one fixed family of messages:
//   invalid type: <found>, expected <expected>
//   invalid value: <found>, expected <expected>
//   invalid length <n>, expected <expected>
//   missing field `<name>` / duplicate field `<name>`
//   unknown variant `<name>`, expected one of `a`, `b`
// followed by " at line L column C" when the value came from text.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace talvex::json {

struct Error {
  std::string message;
  Position where;
  // The message with " at line L column C" appended when the position is known.
  std::string to_string() const;
};

template <typename T>
using ReadResult = Result<T, Error>;

inline constexpr std::size_t kMaxDepth = 128;

// Parses exactly one JSON value; white space around it is allowed, anything
// else after it fails ("trailing characters"). Nesting deeper than kMaxDepth
// fails ("recursion limit exceeded").
ReadResult<Value> parse(std::string_view text);

// How a value is named in "invalid type" messages: "null", "boolean `true`",
// "integer `5`", "integer `-5`", "floating point `2.5`", "string \"x\"",
// "sequence", "map".
std::string describe(const Value& value);

Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected, Position where = {});
Error missing_field(std::string_view name, Position where = {});
Error duplicate_field(std::string_view name, Position where = {});
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants, Position where = {});
Error custom(std::string message, Position where = {});

// Typed readers. Integers come only from integer lexemes; floats from any
// number, f32 parsed straight from the lexeme (not through a double).
ReadResult<std::string> read_string(const Value& v);
ReadResult<bool> read_bool(const Value& v);
ReadResult<std::int32_t> read_i32(const Value& v);
ReadResult<std::int64_t> read_i64(const Value& v);
ReadResult<std::uint8_t> read_u8(const Value& v);
ReadResult<std::uint16_t> read_u16(const Value& v);
ReadResult<std::uint32_t> read_u32(const Value& v);
ReadResult<std::uint64_t> read_u64(const Value& v);
ReadResult<float> read_f32(const Value& v);
ReadResult<double> read_f64(const Value& v);

// What the readers expect, as named in their messages: "a string",
// "a boolean", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64",
// "a sequence" (lists), "string or map" (enum variants), a record's name.

// An array of strings: "invalid type: <found>, expected a sequence" when not
// an array, the string reader's message for a wrong element.
ReadResult<std::vector<std::string>> read_string_list(const Value& v);

// An externally tagged enum variant: a string naming it, or an object with
// exactly one member whose key names it and whose value is its data.
struct Variant {
  std::string name;
  const Value* data = nullptr;  // inside v; nullptr for the string form
};
ReadResult<Variant> read_variant(const Value& v);
// A variant without data, by its position in `variants`; the object form
// is accepted only with null data.
ReadResult<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> variants);

// Reads a record given in object form (members in any order, unknown keys
// skipped, a named field twice is a duplicate) or, when allowed, in array form
// (elements are the fields in order; more elements than fields fails with
// "invalid length"). `on_field(index, value)` reads one field; the returned
// vector tells which fields were present so the caller applies defaults or
// reports missing fields.
struct RecordShape {
  std::string_view name;  // as named in messages, e.g. "struct Character"
  std::span<const std::string_view> fields;
  bool allow_array = true;
};
using FieldReader = std::function<Result<void, Error>(std::size_t index, const Value& value)>;
ReadResult<std::vector<bool>> read_record(const Value& v, const RecordShape& shape, const FieldReader& on_field);

}  // namespace talvex::json
