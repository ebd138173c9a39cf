#include "viewkit/view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvex::viewkit {
namespace {

View box(double w, double h) { return fixed(shape(Shape::rect(), Color{1, 1, 1, 1}), w, h); }

TextStyle style(double size = 12, int weight = 400) {
  TextStyle s;
  s.font.size = size;
  s.font.weight = weight;
  return s;
}

Rect frame_of(const Placed& p, const std::string& id) {
  if (p.node && p.node->id == id) return p.frame;
  for (const Placed& c : p.children) {
    const Rect r = frame_of(c, id);
    if (r.width > 0 || r.height > 0) return r;
  }
  return {};
}

View tagged(View v, std::string id) {
  v->id = std::move(id);
  return v;
}

TEST(Layout, StacksShareTheOfferLeastFlexibleFirst) {
  // A flexible shape, a fixed box and a spacer in 200 points: the box keeps
  // its 30, the spacer its minimum, the shape takes what is left.
  View row = hstack(10, VAlign::center,
                    {tagged(shape(Shape::rect(), Color{}), "flex"), tagged(box(30, 20), "box"), tagged(spacer(8), "gap")});
  const Placed p = place(row, {0, 0, 200, 40});
  const Rect flex = frame_of(p, "flex");
  const Rect fixed_box = frame_of(p, "box");
  const Rect gap = frame_of(p, "gap");
  EXPECT_DOUBLE_EQ(fixed_box.width, 30);
  EXPECT_DOUBLE_EQ(gap.width, 8);
  EXPECT_DOUBLE_EQ(flex.width, 200 - 20 - 30 - 8);
  // A text beside a spacer takes the width it needs; the spacer the rest.
  View line = hstack(0, VAlign::center, {tagged(text("What can I do for you?", style()), "t"), tagged(spacer(8), "s")});
  const Placed lp = place(line, {0, 0, 300, 20});
  const double ideal = measure_text(StyledText::plain("What can I do for you?"), style(), std::nullopt).width;
  EXPECT_NEAR(frame_of(lp, "t").width, ideal, 0.01);
  EXPECT_NEAR(frame_of(lp, "s").width, 300 - ideal, 0.01);
  EXPECT_DOUBLE_EQ(fixed_box.x, flex.width + 10);
  EXPECT_DOUBLE_EQ(fixed_box.y, 10);  // centred across
  // Without a proposal the spacer takes its minimum and the shape its 10.
  EXPECT_EQ(fitting_size(row), (Size{10 + 30 + 8 + 20, 20}));
}

TEST(Layout, PaddingFramesAndAlignment) {
  struct Case {
    const char* name;
    View view;
    Size size;
  };
  FrameSpec wide;
  wide.max_width = kUnbounded;
  FrameSpec at_least;
  at_least.min_width = 22;
  at_least.min_height = 22;
  const std::vector<Case> cases = {
      {"padding", padding(box(10, 10), {1, 2, 3, 4}), {16, 14}},
      {"negative padding", padding(box(38, 22), Edges::all(-5)), {28, 12}},
      {"fixed", fixed(box(10, 10), 40, std::nullopt), {40, 10}},
      {"max width takes the offer", frame(box(10, 10), wide), {300, 10}},
      {"min size", frame(box(10, 10), at_least), {22, 22}},
      {"vstack", vstack(4, HAlign::leading, {box(10, 5), box(20, 5)}), {20, 14}},
      {"zstack", zstack({}, {box(10, 30), box(20, 5)}), {20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitting_size(c.view, {300, 300}), c.size);
  }
  // Leading alignment in a vstack, trailing in a frame.
  View col = vstack(0, HAlign::leading, {tagged(box(10, 5), "a"), box(20, 5)});
  EXPECT_DOUBLE_EQ(frame_of(place(col, {0, 0, 20, 10}), "a").x, 0);
  View right = fixed(tagged(box(10, 5), "a"), 50, 5, {HAlign::trailing, VAlign::center});
  EXPECT_DOUBLE_EQ(frame_of(place(right, {0, 0, 50, 5}), "a").x, 40);
}

TEST(Text, MeasuresWithThePinnedFonts) {
  const Size one = measure_text(StyledText::plain("Talvex"), style(), std::nullopt);
  EXPECT_GT(one.width, 20);
  EXPECT_GT(one.height, 12);
  // Wrapping at a width makes it taller; one line at most keeps one line.
  const StyledText long_text = StyledText::plain("a fairly long sentence that needs more than one line here");
  const Size wrapped = measure_text(long_text, style(), 80);
  EXPECT_LE(wrapped.width, 80);
  EXPECT_GT(wrapped.height, 2 * one.height);
  TextStyle one_line = style();
  one_line.max_lines = 1;
  EXPECT_DOUBLE_EQ(measure_text(long_text, one_line, 80).height, one.height);
  // Bold is wider; tabular digits are all as wide.
  EXPECT_GT(measure_text(StyledText::plain("Talvex"), style(12, 700), std::nullopt).width, one.width);
  TextStyle tab = style();
  tab.font.tabular = true;
  EXPECT_DOUBLE_EQ(measure_text(StyledText::plain("111"), tab, std::nullopt).width,
                   measure_text(StyledText::plain("888"), tab, std::nullopt).width);
  // A run in the mono face at the same size differs from the sans one.
  StyledText code;
  code.runs.push_back({"iiii", std::nullopt, std::nullopt, std::nullopt, false, false, true, false});
  EXPECT_NE(measure_text(code, style(), std::nullopt).width,
            measure_text(StyledText::plain("iiii"), style(), std::nullopt).width);
}

TEST(Text, ATextGivenItsOwnWidthKeepsOneLine) {
  for (const char* word : {"Working", "Needs you", "Didn't finish", "Talvex"}) {
    SCOPED_TRACE(word);
    const StyledText t = StyledText::plain(word);
    const Size own = measure_text(t, style(11, 600), std::nullopt);
    // A hair short, as sums and differences of a stack's parts come out.
    EXPECT_DOUBLE_EQ(measure_text(t, style(11, 600), own.width - 1e-9).height, own.height);
    // Placed beside a fixed part at the pair's fitting width.
    View row = hstack(6, VAlign::center, {fixed(shape(Shape::rect(), Color{1, 1, 1, 1}), 17.6, 4),
                                          tagged(text(word, style(11, 600)), "t")});
    const Size fits = fitting_size(row);
    EXPECT_DOUBLE_EQ(frame_of(place(row, {0, 0, fits.width, 40}), "t").height, own.height);
  }
}

TEST(Text, StacksAlignOnTheFirstBaseline) {
  View row = hstack(8, VAlign::first_baseline,
                    {tagged(text("small", style(11)), "s"), tagged(text("Large", style(20)), "l")});
  const Placed p = place(row, {0, 0, 200, 40});
  const Rect s = frame_of(p, "s");
  const Rect l = frame_of(p, "l");
  const double bs = first_baseline(StyledText::plain("small"), style(11), s.width + 0.01);
  const double bl = first_baseline(StyledText::plain("Large"), style(20), l.width + 0.01);
  EXPECT_NEAR(s.y + bs, l.y + bl, 0.01);
  EXPECT_GT(s.y, l.y);
}

TEST(Surface, PressReleaseTooltipsAndMenus) {
  std::vector<std::string> fired;
  View a = with_tooltip(button(box(20, 20), "a", [&] { fired.push_back("a"); }), "Tip A");
  View b = button(box(20, 20), "b", [&] { fired.push_back("b"); });
  View off = button(box(20, 20), "off", [&] { fired.push_back("off"); });
  off->disabled = true;
  View root = hstack(0, VAlign::top, {a, b, off});
  root->menu = {{"One", [&] { fired.push_back("menu"); }}};
  Surface s;
  s.set_root(root, {60, 20});

  s.click({5, 5});
  s.pointer_down({5, 5});
  EXPECT_EQ(s.pressed(), "a");
  s.pointer_up({25, 5});  // released over another button: cancelled
  EXPECT_EQ(s.pressed(), std::nullopt);
  s.click({45, 5});  // disabled
  s.click({25, 5});
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(s.tooltip_at({5, 5}), "Tip A");
  EXPECT_EQ(s.tooltip_at({25, 5}), std::nullopt);
  ASSERT_EQ(s.menu_at({25, 5}).size(), 1u);
  EXPECT_EQ(s.menu_at({25, 5})[0].title, "One");
  EXPECT_TRUE(s.menu_at({90, 5}).empty());

  // A press on a button that a rebuild removes is dropped.
  s.pointer_down({5, 5});
  s.set_root(hstack(0, VAlign::top, {b}), {60, 20});
  EXPECT_EQ(s.pressed(), std::nullopt);
}

TEST(Surface, AnActionMayRebuildTheTreeThatHoldsIt) {
  Surface s;
  int runs = 0;
  std::function<void()> rebuild;
  rebuild = [&] {
    ++runs;
    s.set_root(button(box(20, 20), "x", rebuild), {20, 20});
  };
  s.set_root(button(box(20, 20), "x", rebuild), {20, 20});
  s.click({5, 5});
  s.click({5, 5});
  EXPECT_EQ(runs, 2);
}

TEST(Render, PressedOpacitySymbolsAndClips) {
  auto alpha_at = [](const View& v, const std::optional<std::string>& pressed, int x, int y) {
    Image image(20, 20, 2);
    Canvas c(image);
    render(c, place(v, {0, 0, 20, 20}), pressed);
    return image.pixel(x, y).a;
  };
  View face = opacity(box(20, 20), 1);
  face->pressed_opacity = 0.75;
  View b = button(face, "b", [] {});
  EXPECT_EQ(alpha_at(b, std::nullopt, 10, 10), 255);
  EXPECT_NEAR(alpha_at(b, "b", 10, 10), 191, 1);

  // Known symbols draw, unknown ones draw nothing.
  EXPECT_TRUE(known_symbol("checkmark"));
  EXPECT_FALSE(known_symbol("no.such.symbol"));
  Image image(20, 20, 1);
  Canvas c(image);
  EXPECT_FALSE(draw_symbol(c, "no.such.symbol", {0, 0}, 20, 600, {1, 1, 1, 1}));
  EXPECT_TRUE(draw_symbol(c, "stop.fill", {0, 0}, 20, 600, {1, 1, 1, 1}));
  EXPECT_EQ(image.pixel(10, 10).a, 255);

  // A clip without antialiasing leaves hard edges.
  View clipped = fixed(clip(fixed(box(40, 40), 10.5, 20), false), 20, 20, {HAlign::leading, VAlign::top});
  EXPECT_EQ(alpha_at(clipped, std::nullopt, 20, 10), 255);  // device pixel 20 lies in 10..10.5
  EXPECT_EQ(alpha_at(clipped, std::nullopt, 21, 10), 0);
}

}  // namespace
// A redraw through a small clip leaves out the leaves far from it, and
// still draws the ones whose drawing reaches into it (a canvas's spill).
TEST(Render, AClippedRedrawSkipsOnlyWhatCannotShowThroughIt) {
  int near = 0, far = 0, spilling = 0;
  auto counting = [](int& count, double spill) {
    View v = canvas({10, 10}, [&count](Canvas&, Size) { ++count; });
    v->spill = spill;
    return v;
  };
  View tree = hstack(0, VAlign::top, {counting(near, 0), fixed(empty(), 40, 10), counting(spilling, 40),
                                      fixed(empty(), 60, 10), counting(far, 0)});
  const Placed placed = place(tree, {0, 0, 130, 10});
  Image image(130, 10, 1);
  Canvas c(image);
  c.clip(Path().move_to({0, 0}).line_to({12, 0}).line_to({12, 10}).line_to({0, 10}).close());
  render(c, placed, std::nullopt);
  EXPECT_EQ(near, 1);
  EXPECT_EQ(spilling, 1) << "its spill of 40 reaches back into the clip";
  EXPECT_EQ(far, 0);
}

// The canvases drawn over a picture of what lies under them, with what
// reaches over them drawn again on top, give the whole drawing's pixels
// exactly where the layers say they add up; they do not where a canvas is
// in a group or comes after something drawn over another canvas.
TEST(Render, CanvasesOverTheRestAddUpToTheWholeDrawing) {
  auto eyes = [] {
    return canvas({20, 12}, [](Canvas& c, Size) {
      c.fill(Path().circle({6, 6}, 5.3), Color{0.9, 0.5, 0.2, 0.8});
      c.fill(Path().circle({14.4, 6.2}, 4.1), Color{0.2, 0.6, 1, 0.6});
    });
  };
  auto panel = [] { return shape(Shape::rounded(6), Color{0.1, 0.1, 0.12, 0.9}); };
  auto words = [] { return text("Talvex", style(11, 600)); };
  auto front = [] { return fixed(shape(Shape::circle(), Color{1, 1, 1, 0.5}), 10, 10); };
  struct Case {
    const char* name;
    View tree;
    bool adds_up;
  };
  const Case cases[] = {
      {"a canvas over a panel and a text",
       zstack({}, {panel(), hstack(4, VAlign::center, {words(), eyes()}), fixed(empty(), 60, 24)}), true},
      {"a canvas as a background's content, what is behind first", background(eyes(), panel()), true},
      {"a text after the canvas, beside it",
       zstack({}, {panel(), hstack(2, VAlign::center, {eyes(), words()}), fixed(empty(), 60, 24)}), true},
      {"a shape over the canvas", zstack({}, {panel(), eyes(), front()}), true},
      {"a text beside the canvas after a shape over it",
       zstack({}, {panel(), hstack(2, VAlign::center, {zstack({}, {eyes(), front()}), words()}),
                   fixed(empty(), 60, 24)}),
       true},
      {"a canvas in an opacity", zstack({}, {panel(), opacity(eyes(), 0.7)}), false},
      {"a canvas after a shape over another", zstack({}, {panel(), eyes(), front(), eyes()}), false},
      {"a shape after the canvas but away from the area",
       hstack(0, VAlign::center, {zstack({}, {panel(), eyes()}), fixed(empty(), 40, 10), front()}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placed placed = place(c.tree, {0, 0, 90, 24});
    for (double scale : {1.0, 2.0}) {
      // An area around the first canvas, as an eye frame draws it.
      const Rect area = canvas_areas(placed).at(0);
      auto in_area = [&](Canvas& canvas) {
        canvas.clip(Path().move_to({area.x - 2, area.y - 2}).line_to({area.x + area.width + 2, area.y - 2})
                        .line_to({area.x + area.width + 2, area.y + area.height + 2})
                        .line_to({area.x - 2, area.y + area.height + 2}).close());
      };
      Image whole(90, 24, scale);
      {
        Canvas canvas(whole);
        in_area(canvas);
        render(canvas, placed);
      }
      Image layered(90, 24, scale);
      bool adds_up = false;
      {
        Canvas canvas(layered);
        in_area(canvas);
        adds_up = render_layer(canvas, placed, RenderLayer::under_canvases);
        render_layer(canvas, placed, RenderLayer::canvases);
        render_layer(canvas, placed, RenderLayer::over_canvases);
      }
      EXPECT_EQ(adds_up, c.adds_up);
      if (!adds_up) continue;
      int differ = 0;
      for (int y = 0; y < whole.pixel_height(); ++y)
        for (int x = 0; x < whole.pixel_width(); ++x) {
          const auto a = whole.pixel(x, y), b = layered.pixel(x, y);
          differ += a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
        }
      EXPECT_EQ(differ, 0) << "at scale " << scale;
    }
  }
}

}  // namespace talvex::viewkit
