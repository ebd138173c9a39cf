#include "viewkit/text.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace talvex::viewkit {
namespace {

std::atomic<long> layouts_made{0};

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// One context for every layout (main thread, like every view).
PangoContext* shared_context() {
  static PangoContext* context = [] {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* ctx = pango_font_map_create_context(map);
    g_object_unref(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(ctx, FALSE);
    return ctx;
  }();
  return context;
}

PangoWeight weight_of(int weight) {
  if (weight >= 650) return PANGO_WEIGHT_BOLD;
  if (weight >= 550) return PANGO_WEIGHT_SEMIBOLD;
  if (weight >= 450) return PANGO_WEIGHT_MEDIUM;
  return PANGO_WEIGHT_NORMAL;
}

guint16 channel(double v) { return static_cast<guint16>(std::clamp(finite_or(v, 0), 0.0, 1.0) * 65535.0 + 0.5); }

void insert(PangoAttrList* list, PangoAttribute* attr, std::size_t start, std::size_t end) {
  attr->start_index = static_cast<guint>(start);
  attr->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attr);
}

void font_attrs(PangoAttrList* list, const Font& font, std::size_t start, std::size_t end) {
  insert(list, pango_attr_family_new(font.mono ? "DejaVu Sans Mono" : "DejaVu Sans"), start, end);
  insert(list, pango_attr_size_new_absolute(std::max(1.0, finite_or(font.size, 12)) * PANGO_SCALE), start, end);
  insert(list, pango_attr_weight_new(weight_of(font.weight)), start, end);
  insert(list, pango_attr_font_features_new(font.tabular ? "tnum 1" : "tnum 0"), start, end);
}

void color_attrs(PangoAttrList* list, const Color& c, std::size_t start, std::size_t end) {
  insert(list, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)), start, end);
  insert(list, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha))), start, end);
}

// The palette's blue, for links.
constexpr Color kLinkColor{0.40, 0.80, 1.00, 1};

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

LayoutPtr make_layout(const StyledText& text, const TextStyle& style, std::optional<double> width) {
  ++layouts_made;
  LayoutPtr layout(pango_layout_new(shared_context()));
  const std::string all = text.string();
  pango_layout_set_text(layout.get(), all.data(), static_cast<int>(all.size()));
  PangoAttrList* list = pango_attr_list_new();
  font_attrs(list, style.font, 0, all.size() + 1);
  color_attrs(list, style.color, 0, all.size() + 1);
  std::size_t at = 0;
  for (const TextRun& run : text.runs) {
    const std::size_t end = at + run.text.size();
    Font font = run.font.value_or(style.font);
    if (run.strong) font.weight = 700;
    if (run.code) font.mono = true;
    if (run.font || run.strong || run.code) font_attrs(list, font, at, end);
    if (run.emphasis) insert(list, pango_attr_style_new(PANGO_STYLE_OBLIQUE), at, end);
    if (run.strike) insert(list, pango_attr_strikethrough_new(TRUE), at, end);
    if (run.underline) insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), at, end);
    if (run.link) {
      color_attrs(list, kLinkColor, at, end);
      insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), at, end);
    } else if (run.color) {
      color_attrs(list, *run.color, at, end);
    }
    at = end;
  }
  pango_layout_set_attributes(layout.get(), list);
  pango_attr_list_unref(list);
  pango_layout_set_spacing(layout.get(), static_cast<int>(std::max(0.0, finite_or(style.line_spacing, 0)) * PANGO_SCALE));
  if (width) {
    // Rounded, not cut: a width summed from a stack's parts may fall a hair
    // short of the text's own, and a cut would wrap its last letter.
    pango_layout_set_width(layout.get(),
                           static_cast<int>(std::lround(std::clamp(finite_or(*width, 0), 0.0, 2e6) * PANGO_SCALE)));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  if (style.max_lines > 0) {
    pango_layout_set_height(layout.get(), -style.max_lines);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    if (!width && style.max_lines == 1) pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  }
  return layout;
}

// Frames of an animation lay out the same texts again and again: the last
// texts' layouts are kept, shaped, per thread (a layout belongs to one).
class LayoutCache {
 public:
  PangoLayout* get(const StyledText& text, const TextStyle& style, std::optional<double> width) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (e.width != width || !(e.style == style) || !(e.text == text)) continue;
      // The newest first, so the oldest goes when the cache is full.
      if (i != 0) std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                              entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return entries_.front().layout.get();
    }
    if (entries_.size() == kEntries) entries_.pop_back();
    entries_.insert(entries_.begin(), Entry{text, style, width, make_layout(text, style, width)});
    return entries_.front().layout.get();
  }

 private:
  static constexpr std::size_t kEntries = 64;
  struct Entry {
    StyledText text;
    TextStyle style;
    std::optional<double> width;
    LayoutPtr layout;
  };
  std::vector<Entry> entries_;
};

PangoLayout* layout_for(const StyledText& text, const TextStyle& style, std::optional<double> width) {
  thread_local LayoutCache cache;
  return cache.get(text, style, width);
}

}  // namespace

StyledText StyledText::plain(std::string text) {
  StyledText t;
  TextRun run;
  run.text = std::move(text);
  t.runs.push_back(std::move(run));
  return t;
}

std::string StyledText::string() const {
  std::string out;
  for (const TextRun& r : runs) out += r.text;
  return out;
}

Size measure_text(const StyledText& text, const TextStyle& style, std::optional<double> width) {
  PangoLayout* layout = layout_for(text, style, width);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

double first_baseline(const StyledText& text, const TextStyle& style, std::optional<double> width) {
  PangoLayout* layout = layout_for(text, style, width);
  return static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
}

void draw_text(Canvas& canvas, const StyledText& text, const TextStyle& style, double x, double y,
               std::optional<double> width) {
  auto* cr = static_cast<cairo_t*>(canvas.cairo_context());
  PangoLayout* layout = layout_for(text, style, width);
  // A partial redraw (an eye's frame beside a title) passes over a text
  // whose glyphs, a unit around their ink, cannot reach what it repaints.
  const auto [origin, size] = text_reach(text, style, x, y, width);
  if (!canvas.may_show(origin, {size.width, size.height})) return;
  cairo_save(cr);
  cairo_move_to(cr, finite_or(x, 0), finite_or(y, 0));
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

std::pair<Point, Size> text_reach(const StyledText& text, const TextStyle& style, double x, double y,
                                  std::optional<double> width) {
  PangoRectangle ink;
  pango_layout_get_extents(layout_for(text, style, width), &ink, nullptr);
  const double unit = PANGO_SCALE;
  return {{finite_or(x, 0) + ink.x / unit - 1, finite_or(y, 0) + ink.y / unit - 1},
          {ink.width / unit + 2, ink.height / unit + 2}};
}

std::optional<std::string> link_at(const StyledText& text, const TextStyle& style, std::optional<double> width,
                                   Point p) {
  PangoLayout* layout = layout_for(text, style, width);
  int index = 0;
  int trailing = 0;
  if (!pango_layout_xy_to_index(layout, static_cast<int>(finite_or(p.x, -1) * PANGO_SCALE),
                                static_cast<int>(finite_or(p.y, -1) * PANGO_SCALE), &index, &trailing)) {
    return std::nullopt;
  }
  std::size_t at = 0;
  for (const TextRun& run : text.runs) {
    const std::size_t end = at + run.text.size();
    if (static_cast<std::size_t>(index) >= at && static_cast<std::size_t>(index) < end) return run.link;
    at = end;
  }
  return std::nullopt;
}

std::size_t index_at(const StyledText& text, const TextStyle& style, std::optional<double> width, Point p) {
  PangoLayout* layout = layout_for(text, style, width);
  int index = 0;
  int trailing = 0;
  pango_layout_xy_to_index(layout, static_cast<int>(finite_or(p.x, 0) * PANGO_SCALE),
                           static_cast<int>(finite_or(p.y, 0) * PANGO_SCALE), &index, &trailing);
  const char* all = pango_layout_get_text(layout);
  const std::size_t size = std::char_traits<char>::length(all);
  // `trailing` counts the characters of the cluster past its start: the
  // nearer edge is its end.
  const char* at = all + std::clamp<std::size_t>(static_cast<std::size_t>(std::max(index, 0)), 0, size);
  if (trailing > 0) at = g_utf8_offset_to_pointer(at, trailing);
  return std::min(static_cast<std::size_t>(at - all), size);
}

TextBox caret_box(const StyledText& text, const TextStyle& style, std::optional<double> width, std::size_t index) {
  PangoLayout* layout = layout_for(text, style, width);
  const std::size_t size = text.string().size();
  PangoRectangle strong;
  pango_layout_get_cursor_pos(layout, static_cast<int>(std::min(index, size)), &strong, nullptr);
  return {static_cast<double>(strong.x) / PANGO_SCALE, static_cast<double>(strong.y) / PANGO_SCALE, 0,
          static_cast<double>(strong.height) / PANGO_SCALE};
}

std::vector<TextBox> range_boxes(const StyledText& text, const TextStyle& style, std::optional<double> width,
                                 std::size_t from, std::size_t to) {
  std::vector<TextBox> out;
  const std::size_t size = text.string().size();
  from = std::min(from, size);
  to = std::min(to, size);
  if (from >= to) return out;
  PangoLayout* layout = layout_for(text, style, width);
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
    const std::size_t start = static_cast<std::size_t>(line->start_index);
    const std::size_t end = start + static_cast<std::size_t>(line->length);
    if (end < from || start > to) continue;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    int* ranges = nullptr;
    int count = 0;
    pango_layout_line_get_x_ranges(line, static_cast<int>(std::max(from, start)), static_cast<int>(std::min(to, end)),
                                   &ranges, &count);
    for (int i = 0; i < count; ++i) {
      const double x0 = static_cast<double>(ranges[2 * i]) / PANGO_SCALE;
      const double x1 = static_cast<double>(ranges[2 * i + 1]) / PANGO_SCALE;
      if (x1 > x0) {
        out.push_back({x0, static_cast<double>(logical.y) / PANGO_SCALE, x1 - x0,
                       static_cast<double>(logical.height) / PANGO_SCALE});
      }
    }
    g_free(ranges);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return out;
}

long text_layouts_made() { return layouts_made.load(); }

}  // namespace talvex::viewkit
