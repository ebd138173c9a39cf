#include <string>
#include <vector>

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

// A redraw of a strip of the picture (an eye's frame beside a title) draws
// the text's pixels in it as a whole drawing does, wherever the strip cuts
// the glyphs or passes beside them.
TEST(TextDrawing, AStripRedrawnPaintsWhatTheWholeTextPaintsThere) {
  StyledText text = StyledText::plain("Wavy gj ");
  TextRun slanted;
  slanted.text = "fly";
  slanted.emphasis = true;
  text.runs.push_back(slanted);
  TextStyle style;
  style.font.size = 15;
  const double width = 120, height = 40;
  for (double scale : {1.0, 2.0}) {
    Image whole(width, height, scale);
    {
      Canvas c(whole);
      draw_text(c, text, style, 10.5, 8, std::nullopt);
    }
    const int pw = whole.pixel_width(), ph = whole.pixel_height();
    struct Strip {
      bool across;  // a column when false, a row when true
      int at;       // in device pixels
    };
    std::vector<Strip> strips;
    for (int x = 0; x < pw; ++x) strips.push_back({false, x});
    for (int y = 0; y < ph; ++y) strips.push_back({true, y});
    for (const Strip& strip : strips) {
      Image part(width, height, scale);
      Canvas c(part);
      const double at = strip.at / scale, one = 1 / scale;
      Path box;
      if (strip.across) {
        box.move_to({0, at}).line_to({width, at}).line_to({width, at + one}).line_to({0, at + one}).close();
      } else {
        box.move_to({at, 0}).line_to({at + one, 0}).line_to({at + one, height}).line_to({at, height}).close();
      }
      c.clip(box);
      draw_text(c, text, style, 10.5, 8, std::nullopt);
      for (int i = 0; i < (strip.across ? pw : ph); ++i) {
        const int x = strip.across ? i : strip.at, y = strip.across ? strip.at : i;
        const auto a = whole.pixel(x, y), b = part.pixel(x, y);
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a)
            << "scale " << scale << ", pixel " << x << ", " << y << ": alpha " << int(a.a) << " drawn whole, "
            << int(b.a) << " in the strip";
      }
    }
  }
}

}  // namespace
}  // namespace talvex::viewkit
