#include "overlay/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace talvex::overlay {
namespace {

TEST(RectJson, WritesMembersInOrderAndNonFiniteAsNull) {
  const Rect r{1.5, -2, std::numeric_limits<double>::infinity(), std::nan("")};
  EXPECT_EQ(rect_to_json(r).dump(), R"({"x":1.5,"y":-2.0,"width":null,"height":null})");
  json::Writer w;
  write_rect(w, Rect{0, 1, 2.25, 1e21});
  EXPECT_EQ(w.str(), R"({"x":0.0,"y":1.0,"width":2.25,"height":1e21})");
  EXPECT_EQ(point_xy_to_json_value(3, 4.5).dump(), R"({"x":3.0,"y":4.5})");
}

TEST(RectJson, ReadsObjectOrArrayForm) {
  struct Case {
    const char* text;
    std::optional<Rect> rect;
    const char* error;
  };
  const Case cases[] = {
      {R"({"height":4,"width":3.5,"y":2,"x":1,"z":"ignored"})", Rect{1, 2, 3.5, 4}, ""},
      {R"([1,2,3,4])", Rect{1, 2, 3, 4}, ""},
      {R"({"x":1,"y":2,"width":3})", std::nullopt, "missing field `height`"},
      {R"([1,2,3])", std::nullopt, "invalid length 3, expected struct Rect with 4 elements"},
      {R"([1,2,3,4,5])", std::nullopt, "invalid length 5, expected fewer elements in array"},
      {R"({"x":1,"y":null,"width":3,"height":4})", std::nullopt, "invalid type: null, expected f64"},
      {R"("rect")", std::nullopt, "invalid type: string \"rect\", expected struct Rect"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    const auto r = read_rect(*value);
    if (c.rect) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.rect);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace talvex::overlay
