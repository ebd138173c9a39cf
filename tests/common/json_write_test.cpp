#include "common/json_write.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvex {
namespace {

TEST(FormatFloat, ShortestRoundTripWithFractionOrExponent) {
  const std::pair<float, const char*> f32_cases[] = {
      {0.0f, "0.0"},       {-0.0f, "-0.0"},           {0.5f, "0.5"},          {1.0f, "1.0"},
      {0.85f, "0.85"},     {10000000.0f, "10000000.0"}, {1e-7f, "1e-7"},      {1e-6f, "0.000001"},
      {1.5e20f, "1.5e20"}, {1234567.0f, "1234567.0"},  {-2.25f, "-2.25"},     {3.4028235e38f, "3.4028235e38"},
      {1e13f, "1e13"},     {1e12f, "1000000000000.0"}, {0.1f, "0.1"},
  };
  for (const auto& [value, text] : f32_cases) EXPECT_EQ(json::format_f32(value), text) << text;

  const std::pair<double, const char*> f64_cases[] = {
      {2.5, "2.5"}, {1e16, "1e16"}, {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"}, {0.1, "0.1"},
  };
  for (const auto& [value, text] : f64_cases) EXPECT_EQ(json::format_f64(value), text) << text;
}

TEST(Writer, CompactAndPrettyLayouts) {
  const auto write = [](bool pretty) {
    json::Writer w(pretty);
    w.begin_object().key("a").f32(0.5f).key("b").begin_array().i64(1).string("x\n\"").end_array();
    w.key("c").begin_array().end_array().key("d").begin_object().end_object();
    w.key("e").f32(std::numeric_limits<float>::quiet_NaN()).key("f").string("\u00e9\x01");
    w.end_object();
    return w.take();
  };
  EXPECT_EQ(write(false), R"({"a":0.5,"b":[1,"x\n\""],"c":[],"d":{},"e":null,"f":"é\u0001"})");
  EXPECT_EQ(write(true),
            "{\n  \"a\": 0.5,\n  \"b\": [\n    1,\n    \"x\\n\\\"\"\n  ],\n  \"c\": [],\n  \"d\": {},\n"
            "  \"e\": null,\n  \"f\": \"é\\u0001\"\n}");
}

TEST(Writer, GenericValuesKeepTheirMemberOrder) {
  json::Writer sorted;
  sorted.value(nlohmann::json::parse(R"({"b":1,"a":[true,null,2.5]})"));
  EXPECT_EQ(sorted.str(), R"({"a":[true,null,2.5],"b":1})");
  json::Writer ordered;
  ordered.value(nlohmann::ordered_json::parse(R"({"b":1,"a":2})"));
  EXPECT_EQ(ordered.str(), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace talvex
