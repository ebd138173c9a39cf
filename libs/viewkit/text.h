#pragma once
// Styled text laid out and drawn with Pango on cairo. The fonts are "DejaVu
// Sans" and "DejaVu Sans Mono"; font options are fixed (grey antialiasing,
// no hinting or hint metrics, unrounded glyph positions), so a text measures
// the same at every device scale.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewkit/canvas.h"

namespace talvex::viewkit {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Font {
  double size = 12;
  int weight = 400;  // 400, 500, 600 or 700: the nearest face is used
  bool mono = false;
  bool tabular = false;  // digits of equal width
  bool operator==(const Font&) const = default;
};

// One run of a styled text: what it overrides of the base style.
struct TextRun {
  std::string text;
  std::optional<Font> font;
  std::optional<Color> color;
  std::optional<std::string> link;
  bool strong = false;    // weight 700
  bool emphasis = false;  // the oblique face
  bool code = false;      // the monospaced face at the run's size
  bool strike = false;
  bool underline = false;  // an input method's composition
  bool operator==(const TextRun&) const = default;
};

struct StyledText {
  std::vector<TextRun> runs;
  static StyledText plain(std::string text);
  std::string string() const;
  bool operator==(const StyledText&) const = default;
};

struct TextStyle {
  Font font;
  Color color{1, 1, 1, 1};
  double line_spacing = 0;  // added between lines
  int max_lines = 0;        // 0: no limit; a longer text ends in an ellipsis
                            // (1 without a width: one line whatever it holds)
  bool operator==(const TextStyle&) const = default;
};

// The size the text takes: unwrapped when `width` is none, else wrapped at
// it (a single word wider than it is broken).
Size measure_text(const StyledText& text, const TextStyle& style, std::optional<double> width);
// The first line's baseline, from the top.
double first_baseline(const StyledText& text, const TextStyle& style, std::optional<double> width);
// Draws with the layout's top-left at (x, y).
void draw_text(Canvas& canvas, const StyledText& text, const TextStyle& style, double x, double y,
               std::optional<double> width);
// What drawing it there can touch, as an origin and a size: its glyphs'
// ink and a unit around it.
std::pair<Point, Size> text_reach(const StyledText& text, const TextStyle& style, double x, double y,
                                  std::optional<double> width);
// The link under a point relative to the layout's top-left, if any.
std::optional<std::string> link_at(const StyledText& text, const TextStyle& style, std::optional<double> width,
                                   Point p);

// A box in the layout's coordinates (top-left at 0, 0).
struct TextBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const TextBox&) const = default;
};

// The byte offset of the character boundary nearest to a point (clicks and
// drags place the caret there).
std::size_t index_at(const StyledText& text, const TextStyle& style, std::optional<double> width, Point p);
// The caret before the byte offset: a zero-width box of the line's height.
TextBox caret_box(const StyledText& text, const TextStyle& style, std::optional<double> width, std::size_t index);
// The boxes covering the bytes [from, to), one per line.
std::vector<TextBox> range_boxes(const StyledText& text, const TextStyle& style, std::optional<double> width,
                                 std::size_t from, std::size_t to);

// Counts the layouts made; a text laid out again while its layout is still
// kept (the last 64 of a thread) makes none.
long text_layouts_made();

}  // namespace talvex::viewkit
