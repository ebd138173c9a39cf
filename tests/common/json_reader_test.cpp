#include "common/json_limited.h"
#include "common/json_reader.h"

#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvex {
namespace {

TEST(JsonParse, RefusesMalformedText) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      {"[-1" + std::string(309, '0') + "]", "number out of range at line 1 column 312"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& [text, message] : cases) {
    const auto r = json::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().to_string(), message) << text;
  }
}

TEST(JsonParse, KeepsDuplicatesLexemesAndDepthLimit) {
  const auto doc = json::parse(R"( {"a":1,"b":"\u00e9\ud83d\ude00","a":2.50} )");
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->members.size(), 3u);
  EXPECT_EQ(doc->members[2].second.text, "2.50");
  EXPECT_EQ(doc->find("a")->text, "2.50");
  EXPECT_EQ(doc->members[1].second.text, "\u00e9\U0001F600");

  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')).ok());
  const auto deep = json::parse(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

// `inner` inside `n` nested objects.
std::string objects_around(int n, const std::string& inner) {
  std::string t;
  for (int i = 0; i < n; ++i) t += R"({"a":)";
  return t + inner + std::string(static_cast<std::size_t>(n), '}');
}

// The nlohmann reader for outside files keeps the same bound.
TEST(JsonParseLimited, SameBoundAsTheReader) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {std::string(128, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
      {std::string(100'000, '['), false},
      {objects_around(127, "[1]"), true},
      {objects_around(128, "[]"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::parse_limited(c.text).ok(), c.ok) << c.text.size();
    EXPECT_EQ(json::parse_limited_ordered(c.text).ok(), c.ok) << c.text.size();
    EXPECT_EQ(json::parse(c.text).ok(), c.ok) << c.text.size();
    if (!c.ok) {
      EXPECT_EQ(json::parse_limited(c.text).error(), "recursion limit exceeded");
    }
  }
  EXPECT_EQ((*json::parse_limited(R"({"b":[1,"x"]})"))["b"][1], "x");
  EXPECT_TRUE(json::parse_limited("{").error().starts_with("[json.exception.parse_error"));
  EXPECT_FALSE(json::parse_limited("1e400").ok());
}

TEST(JsonTypedRead, IntegerAndFloatRules) {
  const auto value = [](const char* text) { return *json::parse(text); };
  EXPECT_EQ(*json::read_i32(value("-5")), -5);
  EXPECT_EQ(json::read_i32(value("2147483648")).error().message, "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(json::read_i32(value("2.5")).error().message, "invalid type: floating point `2.5`, expected i32");
  EXPECT_EQ(json::read_u64(value("-1")).error().message, "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json::read_u64(value("1.0")).error().message, "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(*json::read_u64(value("18446744073709551615")), 18446744073709551615ull);
  EXPECT_EQ(json::read_u64(value("18446744073709551616")).error().message,
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
  EXPECT_EQ(json::read_string(value("null")).error().to_string(), "invalid type: null, expected a string at line 1 column 4");
  EXPECT_EQ(json::read_bool(value("\"true\"")).error().message, "invalid type: string \"true\", expected a boolean");
  // Read straight from the lexeme: nearest f32, not the f32 nearest a double.
  EXPECT_EQ(*json::read_f32(value("0.85")), 0.85f);
  EXPECT_EQ(*json::read_f32(value("1.00000005960464477539062500000001")), 1.0000001f);
  EXPECT_TRUE(std::isinf(*json::read_f32(value("1e39"))));
  EXPECT_EQ(*json::read_f32(value("3")), 3.0f);
}

TEST(JsonTypedRead, RecordsInObjectAndArrayForm) {
  constexpr std::array<std::string_view, 2> fields{"name", "depth"};
  const json::RecordShape shape{"struct Thing", fields};
  std::string name;
  std::int32_t depth = 4;
  const json::FieldReader reader = [&](std::size_t i, const json::Value& v) -> Result<void, json::Error> {
    if (i == 0) {
      auto s = json::read_string(v);
      if (!s.ok()) return fail_with(std::move(s).error());
      name = *s;
    } else {
      auto d = json::read_i32(v);
      if (!d.ok()) return fail_with(std::move(d).error());
      depth = *d;
    }
    return {};
  };
  auto seen = json::read_record(*json::parse(R"({"x":{"deep":[1]},"depth":7})"), shape, reader);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, (std::vector<bool>{false, true}));
  EXPECT_EQ(depth, 7);

  seen = json::read_record(*json::parse(R"(["n"])"), shape, reader);
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(name, "n");

  EXPECT_EQ(json::read_record(*json::parse(R"({"name":"a","name":"b"})"), shape, reader).error().to_string(),
            "duplicate field `name` at line 1 column 22");
  EXPECT_EQ(json::read_record(*json::parse("[1,2,3]"), shape, reader).error().message,
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(json::read_record(*json::parse("5"), shape, reader).error().message,
            "invalid type: integer `5`, expected struct Thing");
}

TEST(JsonValue, ConvertsFromAndToTheGenericType) {
  const auto v = json::Value::from_nlohmann(nlohmann::json::parse(R"({"a":[1,-2,2.5,"s",null,true]})"));
  ASSERT_TRUE(v.is_object());
  const auto& items = v.find("a")->items;
  EXPECT_EQ(items[1].number_kind, json::NumberKind::Signed);
  EXPECT_EQ(items[2].number_kind, json::NumberKind::Float);
  EXPECT_EQ(v.to_nlohmann().dump(), R"({"a":[1,-2,2.5,"s",null,true]})");
}

}  // namespace
}  // namespace talvex
