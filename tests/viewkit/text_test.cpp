#include <string>

#include <gtest/gtest.h>

#include "viewkit/text.h"

namespace talvex::viewkit {
namespace {

// What a text measures is the same whether its layout is made or kept, and
// a layout is kept for the same text, style and width only.
TEST(TextLayouts, TheSameTextIsLaidOutOnceAndAChangeOfAnyPartAgain) {
  const StyledText hello = StyledText::plain("Hello there, wrapped");
  const TextStyle style;
  const Size first = measure_text(hello, style, 60.0);
  const long made = text_layouts_made();
  EXPECT_EQ(measure_text(hello, style, 60.0), first);
  EXPECT_EQ(first_baseline(hello, style, 60.0), first_baseline(hello, style, 60.0));
  EXPECT_EQ(text_layouts_made(), made);

  TextStyle bold = style;
  bold.font.weight = 700;
  struct Change {
    const char* name;
    StyledText text;
    TextStyle style;
    std::optional<double> width;
  };
  const Change changes[] = {
      {"another text", StyledText::plain("Hello there, wrapped!"), style, 60.0},
      {"another style", hello, bold, 60.0},
      {"another width", hello, style, 61.0},
      {"no width", hello, style, std::nullopt},
  };
  for (const Change& c : changes) {
    const long before = text_layouts_made();
    (void)measure_text(c.text, c.style, c.width);
    EXPECT_EQ(text_layouts_made(), before + 1) << c.name;
  }
  EXPECT_GT(measure_text(hello, style, std::nullopt).width, first.width);
}

TEST(TextLayouts, TheOldestLayoutGoesWhenManyOthersCame) {
  const StyledText oldest = StyledText::plain("the oldest");
  const Size size = measure_text(oldest, {}, std::nullopt);
  for (int i = 0; i < 64; ++i) (void)measure_text(StyledText::plain("other " + std::to_string(i)), {}, std::nullopt);
  const long before = text_layouts_made();
  EXPECT_EQ(measure_text(oldest, {}, std::nullopt), size);
  EXPECT_EQ(text_layouts_made(), before + 1);
}

}  // namespace
}  // namespace talvex::viewkit
