#include "viewkit/view.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

#include "common/unicode.h"
#include "viewkit/view_internal.h"

namespace talvex::viewkit {
namespace {

using K = Node::Kind;

View make(K kind) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  return n;
}

View wrap(K kind, View child) {
  View n = make(kind);
  n->children.push_back(child ? std::move(child) : empty());
  return n;
}

double finite(double v) { return std::isfinite(v) ? v : 0; }
double nonneg(double v) { return std::max(0.0, finite(v)); }

std::optional<double> shrink(std::optional<double> p, double by) {
  if (!p) return p;
  return std::max(0.0, *p - by);
}

const Node& content(const Node& n) { return *n.children.front(); }

bool is_spacer(const Node& n) { return n.kind == K::spacer; }

// A stack's children sizes along and across its axis for a proposal.
std::vector<Size> stack_sizes(const Node& n, Proposal p);

// Sizes asked during one layout pass, so nested stacks measure each child
// once per proposal rather than once per ancestor's question.
using FitKey = std::tuple<const Node*, bool, double, bool, double>;
thread_local std::map<FitKey, Size>* fit_cache = nullptr;

struct LayoutPass {
  std::map<FitKey, Size> sizes;
  bool owner = false;
  LayoutPass() {
    if (!fit_cache) {
      fit_cache = &sizes;
      owner = true;
    }
  }
  ~LayoutPass() {
    if (owner) fit_cache = nullptr;
  }
  LayoutPass(const LayoutPass&) = delete;
  LayoutPass& operator=(const LayoutPass&) = delete;
};

Size fit_uncached(const Node& n, Proposal p);

// A field's text style: one line whatever the text holds.
TextStyle one_line(TextStyle style) {
  style.max_lines = 1;
  return style;
}

}  // namespace

thread_local const std::map<std::string, Point>* scroll_offsets = nullptr;
thread_local const RenderContext* render_context = nullptr;

std::optional<double> text_width(const Node& n, const Rect& r) {
  return n.wraps ? std::optional<double>(r.width + 0.01) : std::nullopt;
}

double field_line_height(const Node& n) {
  return measure_text(StyledText::plain(n.field && !n.field->text.empty() ? n.field->text : " "), n.text_style,
                      std::nullopt)
      .height;
}

namespace {

// What a scroll view proposes to its content: no bound along its axes.
Proposal scroll_content_proposal(const Node& n, Proposal p) {
  return {n.scrolls_x ? std::nullopt : p.width, n.scrolls_y ? std::nullopt : p.height};
}

Size fit(const Node& n, Proposal p) {
  if (!fit_cache) return fit_uncached(n, p);
  const FitKey key{&n, p.width.has_value(), p.width.value_or(0), p.height.has_value(), p.height.value_or(0)};
  if (auto it = fit_cache->find(key); it != fit_cache->end()) return it->second;
  const Size s = fit_uncached(n, p);
  fit_cache->emplace(key, s);
  return s;
}

Size fit_uncached(const Node& n, Proposal p) {
  switch (n.kind) {
    case K::text: {
      std::optional<double> width;
      if (n.wraps && p.width && *p.width < kUnbounded) width = nonneg(*p.width);
      Size s = measure_text(n.text, n.text_style, width);
      if (width) s.width = std::min(s.width, *width);
      return s;
    }
    case K::symbol:
      return {nonneg(n.symbol_size), nonneg(n.symbol_size)};
    case K::field: {
      // As wide as offered, one line high.
      const double h = field_line_height(n);
      if (p.width) return {nonneg(*p.width), h};
      const std::string shown = n.field && !n.field->text.empty() ? n.field->text : n.field ? n.field->placeholder : "";
      return {measure_text(StyledText::plain(shown), n.text_style, std::nullopt).width, h};
    }
    case K::scroll: {
      const Size c = fit(content(n), scroll_content_proposal(n, p));
      return {n.scrolls_x && p.width ? nonneg(*p.width) : c.width, n.scrolls_y && p.height ? nonneg(*p.height) : c.height};
    }
    case K::shape:
      return {p.width ? nonneg(*p.width) : 10, p.height ? nonneg(*p.height) : 10};
    case K::spacer:
      return {0, 0};
    case K::canvas:
      return n.canvas_size;
    case K::padding: {
      const Edges& e = n.edges;
      Size c = fit(content(n), {shrink(p.width, e.leading + e.trailing), shrink(p.height, e.top + e.bottom)});
      return {c.width + e.leading + e.trailing, c.height + e.top + e.bottom};
    }
    case K::frame: {
      const FrameSpec& f = n.frame;
      Proposal inner = p;
      if (f.width) inner.width = f.width;
      if (f.height) inner.height = f.height;
      auto clamp_prop = [](std::optional<double> v, std::optional<double> lo, std::optional<double> hi) {
        if (!v) return v;
        double x = *v;
        if (hi) x = std::min(x, *hi);
        if (lo) x = std::max(x, *lo);
        return std::optional<double>(x);
      };
      if (!f.width) inner.width = clamp_prop(p.width, f.min_width, f.max_width);
      if (!f.height) inner.height = clamp_prop(p.height, f.min_height, f.max_height);
      const Size c = fit(content(n), inner);
      auto axis = [](std::optional<double> fixed, std::optional<double> lo, std::optional<double> hi,
                     std::optional<double> prop, double child) {
        if (fixed) return nonneg(*fixed);
        if (!lo && !hi) return child;
        double lower = lo ? *lo : child;
        double upper = hi ? *hi : child;
        upper = std::max(upper, lower);
        double want = prop ? *prop : child;
        return std::clamp(want, lower, upper);
      };
      return {axis(f.width, f.min_width, f.max_width, p.width, c.width),
              axis(f.height, f.min_height, f.max_height, p.height, c.height)};
    }
    case K::background:
    case K::overlay:
    case K::opacity:
    case K::clip:
    case K::button:
      return fit(content(n), p);
    case K::zstack: {
      Size s;
      for (const View& c : n.children) {
        const Size cs = fit(*c, p);
        s.width = std::max(s.width, cs.width);
        s.height = std::max(s.height, cs.height);
      }
      return s;
    }
    case K::hstack:
    case K::vstack: {
      const bool h = n.kind == K::hstack;
      const std::vector<Size> sizes = stack_sizes(n, p);
      Size s;
      for (const Size& cs : sizes) {
        if (h) {
          s.width += cs.width;
          s.height = std::max(s.height, cs.height);
        } else {
          s.height += cs.height;
          s.width = std::max(s.width, cs.width);
        }
      }
      const double gaps = sizes.empty() ? 0 : nonneg(n.spacing) * static_cast<double>(sizes.size() - 1);
      (h ? s.width : s.height) += gaps;
      return s;
    }
  }
  return {};
}

std::vector<Size> stack_sizes(const Node& n, Proposal p) {
  const bool h = n.kind == K::hstack;
  const std::size_t count = n.children.size();
  std::vector<Size> sizes(count);
  const std::optional<double> along = h ? p.width : p.height;
  const std::optional<double> across = h ? p.height : p.width;
  auto proposal = [&](std::optional<double> a) { return h ? Proposal{a, across} : Proposal{across, a}; };
  auto length = [&](const Size& s) { return h ? s.width : s.height; };

  if (!along) {
    for (std::size_t i = 0; i < count; ++i) {
      const Node& c = *n.children[i];
      sizes[i] = fit(c, proposal(std::nullopt));
      if (is_spacer(c)) (h ? sizes[i].width : sizes[i].height) = nonneg(c.min_length);
    }
    return sizes;
  }
  double remaining = nonneg(*along) - (count ? nonneg(n.spacing) * static_cast<double>(count - 1) : 0);
  // The least flexible child first, spacers last.
  std::vector<double> flexibility(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Node& c = *n.children[i];
    if (is_spacer(c)) {
      flexibility[i] = kUnbounded * 2;
      continue;
    }
    const double lo = length(fit(c, proposal(0.0)));
    const double hi = length(fit(c, proposal(kUnbounded)));
    flexibility[i] = hi - lo;
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return flexibility[a] < flexibility[b]; });
  // Spacers keep their minimum aside and share what the others leave.
  std::size_t left = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (is_spacer(*n.children[i])) remaining -= nonneg(n.children[i]->min_length);
    else ++left;
  }
  std::size_t spacers = count - left;
  for (std::size_t i : order) {
    const Node& c = *n.children[i];
    if (is_spacer(c)) {
      const double len = nonneg(c.min_length) + std::max(0.0, remaining) / static_cast<double>(spacers);
      remaining -= len - nonneg(c.min_length);
      --spacers;
      sizes[i] = h ? Size{len, 0} : Size{0, len};
      continue;
    }
    const double offer = std::max(0.0, remaining) / static_cast<double>(left);
    sizes[i] = fit(c, proposal(offer));
    remaining -= length(sizes[i]);
    --left;
  }
  return sizes;
}

double baseline(const Node& n, Size size) {
  switch (n.kind) {
    case K::text:
      return first_baseline(n.text, n.text_style, n.wraps ? std::optional<double>(size.width + 0.01) : std::nullopt);
    case K::padding:
      return n.edges.top +
             baseline(content(n), {size.width - n.edges.leading - n.edges.trailing, size.height - n.edges.top - n.edges.bottom});
    case K::background:
    case K::overlay:
    case K::opacity:
    case K::clip:
    case K::button:
    case K::frame:
      return baseline(content(n), size);
    case K::hstack:
    case K::vstack:
      if (!n.children.empty()) return baseline(*n.children.front(), fit(*n.children.front(), {size.width, size.height}));
      return size.height;
    default:
      return size.height;
  }
}

double align_offset(double space, double length, HAlign a) {
  if (a == HAlign::leading) return 0;
  if (a == HAlign::trailing) return space - length;
  return (space - length) / 2;
}

double align_offset(double space, double length, VAlign a) {
  if (a == VAlign::top) return 0;
  if (a == VAlign::bottom) return space - length;
  return (space - length) / 2;
}

Placed place_node(const View& v, Rect r);

Placed place_in(const View& v, Rect outer, Alignment a) {
  const Size s = fit(*v, {outer.width, outer.height});
  return place_node(v, {outer.x + align_offset(outer.width, s.width, a.h),
                        outer.y + align_offset(outer.height, s.height, a.v), s.width, s.height});
}

Placed place_node(const View& v, Rect r) {
  const Node& n = *v;
  Placed out;
  out.node = v;
  out.frame = r;
  switch (n.kind) {
    case K::padding: {
      const Edges& e = n.edges;
      out.children.push_back(place_node(n.children.front(), {r.x + e.leading, r.y + e.top,
                                                     std::max(0.0, r.width - e.leading - e.trailing),
                                                     std::max(0.0, r.height - e.top - e.bottom)}));
      break;
    }
    case K::frame:
      out.children.push_back(place_in(n.children.front(), r, n.frame.alignment));
      break;
    case K::background:
    case K::overlay:
      out.children.push_back(place_node(n.children.front(), r));
      for (std::size_t i = 1; i < n.children.size(); ++i) out.children.push_back(place_in(n.children[i], r, n.alignment));
      break;
    case K::opacity:
    case K::clip:
    case K::button:
      out.children.push_back(place_node(n.children.front(), r));
      break;
    case K::scroll: {
      const Proposal inner = scroll_content_proposal(n, {r.width, r.height});
      const Size c = fit(content(n), inner);
      const Size laid{n.scrolls_x ? c.width : r.width, n.scrolls_y ? c.height : r.height};
      Point off;
      if (scroll_offsets && !n.id.empty()) {
        if (auto it = scroll_offsets->find(n.id); it != scroll_offsets->end()) off = it->second;
      }
      off.x = n.scrolls_x ? std::clamp(finite(off.x), 0.0, std::max(0.0, laid.width - r.width)) : 0;
      off.y = n.scrolls_y ? std::clamp(finite(off.y), 0.0, std::max(0.0, laid.height - r.height)) : 0;
      out.content = laid;
      out.offset = off;
      out.children.push_back(place_node(n.children.front(), {r.x - off.x, r.y - off.y, laid.width, laid.height}));
      break;
    }
    case K::zstack:
      for (const View& c : n.children) out.children.push_back(place_in(c, r, n.alignment));
      break;
    case K::hstack:
    case K::vstack: {
      const bool h = n.kind == K::hstack;
      const std::vector<Size> sizes = stack_sizes(n, {r.width, r.height});
      double at = h ? r.x : r.y;
      double max_baseline = 0;
      std::vector<double> baselines(sizes.size(), 0);
      if (h && n.alignment.v == VAlign::first_baseline) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          baselines[i] = baseline(*n.children[i], sizes[i]);
          max_baseline = std::max(max_baseline, baselines[i]);
        }
      }
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Size& s = sizes[i];
        Rect cr;
        if (h) {
          const double y = n.alignment.v == VAlign::first_baseline ? r.y + max_baseline - baselines[i]
                                                                    : r.y + align_offset(r.height, s.height, n.alignment.v);
          cr = {at, y, s.width, s.height};
          at += s.width + nonneg(n.spacing);
        } else {
          cr = {r.x + align_offset(r.width, s.width, n.alignment.h), at, s.width, s.height};
          at += s.height + nonneg(n.spacing);
        }
        out.children.push_back(place_node(n.children[i], cr));
      }
      break;
    }
    default:
      break;
  }
  return out;
}

void walk_node(const Node& n, const std::function<void(const Node&)>& visit) {
  visit(n);
  for (const View& c : n.children) walk_node(*c, visit);
}

Path rect_path(const Rect& r) {
  Path p;
  p.move_to({r.x, r.y}).line_to({r.x + r.width, r.y}).line_to({r.x + r.width, r.y + r.height}).line_to({r.x, r.y + r.height}).close();
  return p;
}

// Rounded corners as circular arcs (four cubics of the circle constant).
Path rounded_path(const Rect& r, double radius) {
  const double c = std::clamp(finite(radius), 0.0, std::min(r.width, r.height) / 2);
  if (c <= 0) return rect_path(r);
  constexpr double k = 0.5523;
  const double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
  Path p;
  p.move_to({x0 + c, y0});
  p.line_to({x1 - c, y0});
  p.cubic_to({x1 - c + k * c, y0}, {x1, y0 + c - k * c}, {x1, y0 + c});
  p.line_to({x1, y1 - c});
  p.cubic_to({x1, y1 - c + k * c}, {x1 - c + k * c, y1}, {x1 - c, y1});
  p.line_to({x0 + c, y1});
  p.cubic_to({x0 + c - k * c, y1}, {x0, y1 - c + k * c}, {x0, y1 - c});
  p.line_to({x0, y0 + c});
  p.cubic_to({x0, y0 + c - k * c}, {x0 + c - k * c, y0}, {x0 + c, y0});
  p.close();
  return p;
}

constexpr Color kSelection{1, 1, 1, 0.25};


Path box_path(double x, double y, double w, double h) {
  Path p;
  p.move_to({x, y}).line_to({x + w, y}).line_to({x + w, y + h}).line_to({x, y + h}).close();
  return p;
}

void fill_boxes(Canvas& canvas, const std::vector<TextBox>& boxes, double x, double y, const Color& color) {
  for (const TextBox& b : boxes) canvas.fill(box_path(x + b.x, y + b.y, b.width, b.height), color);
}

// The text a field shows, with the composition underlined.
StyledText field_text(const FieldLook& look) {
  if (look.preedit_to <= look.preedit_from) return StyledText::plain(look.shown);
  StyledText t;
  auto run_of = [](std::string text) {
    TextRun r;
    r.text = std::move(text);
    return r;
  };
  t.runs.push_back(run_of(look.shown.substr(0, look.preedit_from)));
  TextRun pre = run_of(look.shown.substr(look.preedit_from, look.preedit_to - look.preedit_from));
  pre.underline = true;
  t.runs.push_back(std::move(pre));
  t.runs.push_back(run_of(look.shown.substr(look.preedit_to)));
  return t;
}

void render_field(Canvas& canvas, const Node& n, const Rect& r) {
  FieldLook look;
  if (n.field) {
    look.shown = n.field->text;
    look.caret = look.shown.size();
  }
  if (render_context) {
    if (auto it = render_context->fields.find(n.id); it != render_context->fields.end()) look = it->second;
  }
  const double line = field_line_height(n);
  const double y = r.y + std::max(0.0, (r.height - line) / 2);
  const double x = r.x - look.scroll_x;
  canvas.save();
  canvas.clip(box_path(r.x, r.y, r.width, r.height));
  if (look.shown.empty() && n.field && !n.field->placeholder.empty()) {
    TextStyle faint = n.text_style;
    faint.color = n.field->placeholder_color;
    draw_text(canvas, StyledText::plain(n.field->placeholder), faint, r.x, y, std::nullopt);
  }
  const StyledText shown = field_text(look);
  if (look.focused && look.selection_to > look.selection_from) {
    fill_boxes(canvas, range_boxes(shown, n.text_style, std::nullopt, look.selection_from, look.selection_to), x, y,
               kSelection);
  }
  draw_text(canvas, shown, n.text_style, x, y, std::nullopt);
  if (look.focused) {
    const TextBox c = caret_box(shown, n.text_style, std::nullopt, look.caret);
    canvas.fill(box_path(x + c.x, y + c.y, 1, c.height), n.text_style.color);
  }
  canvas.restore();
}

// Thin capsules along the trailing and bottom edges while the content
// overflows.
void render_indicators(Canvas& canvas, const Node& n, const Placed& pl) {
  const Rect& r = pl.frame;
  const Color color{1, 1, 1, 0.38};
  constexpr double thick = 3, inset = 2;
  auto bar = [](double track, double view, double content, double offset) {
    const double len = std::clamp(track * view / content, std::min(16.0, track), track);
    const double travel = content - view;
    return std::pair<double, double>{travel > 0 ? (track - len) * offset / travel : 0, len};
  };
  if (n.scrolls_y && pl.content.height > r.height + 0.5) {
    const auto [at, len] = bar(r.height - 2 * inset, r.height, pl.content.height, pl.offset.y);
    canvas.fill(Shape::capsule().in({r.x + r.width - inset - thick, r.y + inset + at, thick, len}), color);
  }
  if (n.scrolls_x && pl.content.width > r.width + 0.5) {
    const auto [at, len] = bar(r.width - 2 * inset, r.width, pl.content.width, pl.offset.x);
    canvas.fill(Shape::capsule().in({r.x + inset + at, r.y + r.height - inset - thick, len, thick}), color);
  }
}

void render_node(Canvas& canvas, const Placed& pl, const std::optional<std::string>& pressed, bool held);

void render_placed(Canvas& canvas, const Placed& pl, const std::optional<std::string>& pressed, bool held) {
  if (pl.alpha >= 1) return render_node(canvas, pl, pressed, held);
  if (!(pl.alpha > 0)) return;
  canvas.begin_group();
  render_node(canvas, pl, pressed, held);
  canvas.end_group(pl.alpha);
}

// Leaves draw near their frame: a text's overhanging glyphs, a stroke's
// outer half, a symbol's weight stay within this much of it.
constexpr double kLeafReach = 8;

bool is_leaf(K kind) {
  return kind == K::text || kind == K::field || kind == K::symbol || kind == K::shape || kind == K::canvas;
}

void render_node(Canvas& canvas, const Placed& pl, const std::optional<std::string>& pressed, bool held) {
  const Node& n = *pl.node;
  const Rect& r = pl.frame;
  // A partial redraw (the eyes' frames) skips what lies outside it.
  if (is_leaf(n.kind)) {
    const double reach = kLeafReach + std::max(0.0, n.spill) + std::max(0.0, n.line_width);
    if (!canvas.may_show({r.x - reach, r.y - reach}, {r.width + 2 * reach, r.height + 2 * reach})) return;
  }
  switch (n.kind) {
    case K::text:
      if (render_context && render_context->selected == &n && render_context->selection_to > render_context->selection_from) {
        fill_boxes(canvas, range_boxes(n.text, n.text_style, text_width(n, r), render_context->selection_from,
                                       render_context->selection_to),
                   r.x, r.y, kSelection);
      }
      draw_text(canvas, n.text, n.text_style, r.x, r.y, text_width(n, r));
      return;
    case K::field:
      render_field(canvas, n, r);
      return;
    case K::scroll:
      canvas.save();
      canvas.clip(rect_path(r));
      for (const Placed& c : pl.children) render_placed(canvas, c, pressed, held);
      canvas.restore();
      render_indicators(canvas, n, pl);
      return;
    case K::symbol:
      draw_symbol(canvas, n.symbol, {r.x, r.y}, r.width, n.weight, n.color);
      return;
    case K::shape: {
      const Path path = n.shape.in(r);
      if (n.fill) canvas.fill(path, *n.fill);
      if (n.stroke && n.line_width > 0) {
        StrokeStyle style;
        style.width = n.line_width;
        canvas.stroke(path, *n.stroke, style);
      }
      return;
    }
    case K::canvas:
      if (n.draw) {
        canvas.save();
        canvas.translate(r.x, r.y);
        n.draw(canvas, {r.width, r.height});
        canvas.restore();
      }
      return;
    case K::opacity: {
      const double value = n.opacity * (held ? n.pressed_opacity : 1);
      canvas.begin_group();
      for (const Placed& c : pl.children) render_placed(canvas, c, pressed, held);
      canvas.end_group(value);
      return;
    }
    case K::clip:
      canvas.save();
      canvas.clip(rect_path(r), n.antialias);
      for (const Placed& c : pl.children) render_placed(canvas, c, pressed, held);
      canvas.restore();
      return;
    case K::background:
      // The content is children[0]; what lies behind is drawn first.
      for (std::size_t i = 1; i < pl.children.size(); ++i) render_placed(canvas, pl.children[i], pressed, held);
      render_placed(canvas, pl.children[0], pressed, held);
      return;
    case K::button: {
      const bool now_held = held || (pressed && *pressed == n.id);
      for (const Placed& c : pl.children) render_placed(canvas, c, pressed, now_held);
      return;
    }
    default:
      for (const Placed& c : pl.children) render_placed(canvas, c, pressed, held);
      return;
  }
}

// Innermost match under the point, front-most first; `path`, when given,
// gets the child indexes leading to it.
const Placed* hit_path(const Placed& pl, Point p, const std::function<bool(const Node&)>& match,
                       std::vector<std::size_t>* path) {
  if (pl.node->kind == K::scroll && !pl.frame.contains(p)) return nullptr;
  if (!pl.frame.contains(p)) {
    // Children may spill over their parent (negative padding).
    bool any = false;
    for (const Placed& c : pl.children) any = any || c.frame.contains(p);
    if (!any) return nullptr;
  }
  for (std::size_t i = pl.children.size(); i-- > 0;) {
    if (path) path->push_back(i);
    if (const Placed* found = hit_path(pl.children[i], p, match, path)) return found;
    if (path) path->pop_back();
  }
  if (pl.frame.contains(p) && match(*pl.node)) return &pl;
  return nullptr;
}

const Placed* hit(const Placed& pl, Point p, const std::function<bool(const Node&)>& match) {
  return hit_path(pl, p, match, nullptr);
}

}  // namespace

Path Shape::in(const Rect& r) const {
  switch (kind) {
    case ShapeKind::rectangle:
      return rect_path(r);
    case ShapeKind::rounded:
      return rounded_path(r, corner);
    case ShapeKind::capsule:
      return rounded_path(r, std::min(r.width, r.height) / 2);
    case ShapeKind::circle: {
      const double d = std::min(r.width, r.height);
      Path p;
      p.circle({r.x + r.width / 2, r.y + r.height / 2}, d / 2);
      return p;
    }
    case ShapeKind::path:
      return path ? path(r) : Path{};
    case ShapeKind::animatable:
      return data_path ? data_path(r, data) : Path{};
  }
  return {};
}

namespace {
View stack(K kind, double spacing, Alignment align, std::vector<View> children) {
  View n = make(kind);
  n->spacing = spacing;
  n->alignment = align;
  for (View& c : children) {
    if (c) n->children.push_back(std::move(c));  // an absent child takes no space
  }
  return n;
}
}  // namespace

View vstack(double spacing, HAlign align, std::vector<View> children) {
  return stack(K::vstack, spacing, {align, VAlign::center}, std::move(children));
}

View hstack(double spacing, VAlign align, std::vector<View> children) {
  return stack(K::hstack, spacing, {HAlign::center, align}, std::move(children));
}

View zstack(Alignment align, std::vector<View> children) { return stack(K::zstack, 0, align, std::move(children)); }

View text(std::string s, TextStyle style) { return text(StyledText::plain(std::move(s)), style); }

View text(StyledText s, TextStyle style) {
  View n = make(K::text);
  n->text = std::move(s);
  n->text_style = style;
  return n;
}

View symbol(std::string name, double size, int weight, Color color) {
  View n = make(K::symbol);
  n->symbol = std::move(name);
  n->symbol_size = size;
  n->weight = weight;
  n->color = color;
  return n;
}

View shape(Shape s, std::optional<Color> fill, std::optional<Color> stroke, double line_width) {
  View n = make(K::shape);
  n->shape = std::move(s);
  n->fill = fill;
  n->stroke = stroke;
  n->line_width = line_width;
  return n;
}

View spacer(double min_length) {
  View n = make(K::spacer);
  n->min_length = min_length;
  return n;
}

View canvas(Size size, std::function<void(Canvas&, Size)> draw) {
  View n = make(K::canvas);
  n->canvas_size = size;
  n->draw = std::move(draw);
  return n;
}

View empty() { return make(K::zstack); }

View label(std::string symbol_name, std::string s, TextStyle style) {
  return hstack(4, VAlign::center,
                {symbol(std::move(symbol_name), style.font.size, style.font.weight, style.color), text(std::move(s), style)});
}

View text_field(std::string id, FieldSpec spec, TextStyle style) {
  View n = make(K::field);
  n->id = std::move(id);
  n->text_style = one_line(style);
  spec.text = unicode::to_utf8_lossy(spec.text);
  n->field = std::make_shared<const FieldSpec>(std::move(spec));
  return n;
}

View scroll_view(View content, std::string id, bool horizontal, bool vertical) {
  View n = wrap(K::scroll, std::move(content));
  n->id = std::move(id);
  n->scrolls_x = horizontal;
  n->scrolls_y = vertical;
  return n;
}

View selectable(View v) {
  if (!v) return v;
  std::function<void(Node&)> mark = [&](Node& n) {
    if (n.kind == K::text) n.selectable = true;
    for (const View& c : n.children) mark(*c);
  };
  mark(*v);
  return v;
}

View padding(View v, Edges edges) {
  View n = wrap(K::padding, std::move(v));
  n->edges = edges;
  return n;
}

View frame(View v, FrameSpec spec) {
  View n = wrap(K::frame, std::move(v));
  n->frame = spec;
  return n;
}

View fixed(View v, std::optional<double> width, std::optional<double> height, Alignment align) {
  FrameSpec spec;
  spec.width = width;
  spec.height = height;
  spec.alignment = align;
  return frame(std::move(v), spec);
}

View background(View v, View behind) {
  View n = wrap(K::background, std::move(v));
  n->children.push_back(behind ? std::move(behind) : empty());
  return n;
}

View overlay(View v, View front, Alignment align) {
  View n = wrap(K::overlay, std::move(v));
  n->children.push_back(front ? std::move(front) : empty());
  n->alignment = align;
  return n;
}

View opacity(View v, double value) {
  View n = wrap(K::opacity, std::move(v));
  n->opacity = std::clamp(finite(value), 0.0, 1.0);
  return n;
}

View clip(View v, bool antialias) {
  View n = wrap(K::clip, std::move(v));
  n->antialias = antialias;
  return n;
}

View button(View label, std::string id, std::function<void()> action) {
  View n = wrap(K::button, std::move(label));
  n->id = std::move(id);
  n->action = std::move(action);
  return n;
}

View with_tooltip(View v, std::string tooltip) {
  v->tooltip = std::move(tooltip);
  return v;
}

Size fitting_size(const View& v, Proposal p) {
  LayoutPass pass;
  return v ? fit(*v, p) : Size{};
}

Placed place(const View& root, Rect frame) {
  LayoutPass pass;
  return root ? place_node(root, frame) : Placed{};
}

void walk(const View& v, const std::function<void(const Node&)>& visit) {
  if (v) walk_node(*v, visit);
}

std::vector<std::string> texts(const View& v) {
  std::vector<std::string> out;
  walk(v, [&](const Node& n) {
    if (n.kind == K::text) out.push_back(n.text.string());
  });
  return out;
}

const Node* find(const View& v, const std::function<bool(const Node&)>& match) {
  const Node* found = nullptr;
  walk(v, [&](const Node& n) {
    if (!found && match(n)) found = &n;
  });
  return found;
}

const Node* find_id(const View& v, const std::string& id) {
  return find(v, [&](const Node& n) { return n.id == id; });
}

std::vector<Rect> canvas_areas(const Placed& placed) {
  std::vector<Rect> areas;
  std::function<void(const Placed&)> visit = [&](const Placed& p) {
    if (p.node && p.node->kind == K::canvas) {
      const double s = p.node->spill;
      areas.push_back({p.frame.x - s, p.frame.y - s, p.frame.width + 2 * s, p.frame.height + 2 * s});
    }
    for (const Placed& c : p.children) visit(c);
  };
  visit(placed);
  return areas;
}

void render(Canvas& canvas, const Placed& placed, const std::optional<std::string>& pressed) {
  if (placed.node) render_placed(canvas, placed, pressed, false);
}

namespace {

const Placed* at_path(const Placed& root, const std::vector<std::size_t>& path) {
  const Placed* at = &root;
  for (std::size_t i : path) {
    if (!at->node || i >= at->children.size()) return nullptr;
    at = &at->children[i];
  }
  return at;
}

const Placed* find_placed(const Placed& pl, const std::function<bool(const Node&)>& match) {
  if (pl.node && match(*pl.node)) return &pl;
  for (const Placed& c : pl.children) {
    if (const Placed* f = find_placed(c, match)) return f;
  }
  return nullptr;
}

bool has_link(const Node& n) {
  return std::any_of(n.text.runs.begin(), n.text.runs.end(), [](const TextRun& r) { return r.link.has_value(); });
}

std::optional<std::string> link_under(const Placed& root, Point p) {
  if (!root.node) return std::nullopt;
  const Placed* t = hit(root, p, [](const Node& n) { return n.kind == K::text && has_link(n); });
  if (!t) return std::nullopt;
  return link_at(t->node->text, t->node->text_style, text_width(*t->node, t->frame), {p.x - t->frame.x, p.y - t->frame.y});
}

std::size_t text_index(const Placed& t, Point p) {
  return index_at(t.node->text, t.node->text_style, text_width(*t.node, t.frame), {p.x - t.frame.x, p.y - t.frame.y});
}

double field_top(const Placed& f) { return f.frame.y + std::max(0.0, (f.frame.height - field_line_height(*f.node)) / 2); }

void run(std::vector<std::function<void()>>& notes) {
  for (auto& note : notes) note();
}

}  // namespace

void Surface::sync_fields(std::vector<std::function<void()>>& notes) {
  std::map<std::string, std::shared_ptr<const FieldSpec>> present;
  walk(root_, [&](const Node& n) {
    if (n.kind == K::field && n.field && !n.id.empty()) present.emplace(n.id, n.field);
  });
  if (focused_ && !present.count(*focused_)) {
    // A field that leaves the tree loses its focus.
    focus(std::nullopt, notes);
    drag_ = Drag::none;
  }
  for (auto it = fields_.begin(); it != fields_.end();) {
    if (!present.count(it->first)) it = fields_.erase(it);
    else ++it;
  }
  std::optional<std::string> to_focus;
  for (const auto& [id, spec] : present) {
    auto [it, made] = fields_.try_emplace(id);
    if (made || it->second.editing.text() != spec->text) it->second.editing.set_text(spec->text);
    // A field never seen counts from no request, so one made in the same
    // turn as the field's first tree still focuses it.
    const auto seen = requests_.find(id);
    if ((seen == requests_.end() ? 0 : seen->second) != spec->focus_request) to_focus = id;
    requests_[id] = spec->focus_request;
  }
  specs_ = std::move(present);
  for (const auto& entry : fields_) keep_caret_visible(entry.first);
  if (to_focus) focus(to_focus, notes);
}

void Surface::focus(const std::optional<std::string>& id, std::vector<std::function<void()>>& notes) {
  if (focused_ == id) return;
  auto note = [&](bool focused) {
    if (auto it = specs_.find(*focused_); it != specs_.end() && it->second->on_focus) {
      notes.push_back([f = it->second->on_focus, focused] { f(focused); });
    }
  };
  if (focused_) note(false);
  focused_ = id;
  if (focused_) note(true);
}

const Placed* Surface::field_placed(const std::string& id) const {
  if (!placed_.node) return nullptr;
  return find_placed(placed_, [&](const Node& n) { return n.kind == K::field && n.id == id; });
}

const Placed* Surface::selection_placed() const {
  if (!selection_ || !placed_.node) return nullptr;
  const Placed* t = at_path(placed_, selection_->path);
  return t && t->node && t->node->kind == K::text ? t : nullptr;
}

void Surface::keep_caret_visible(const std::string& id) {
  auto it = fields_.find(id);
  const Placed* f = field_placed(id);
  if (it == fields_.end() || !f) return;
  FieldState& st = it->second;
  const StyledText shown = StyledText::plain(st.editing.shown());
  const double width = f->frame.width;
  const double caret = caret_box(shown, f->node->text_style, std::nullopt, st.editing.shown_caret()).x;
  const double full = measure_text(shown, f->node->text_style, std::nullopt).width;
  if (caret - st.scroll_x > width - 1) st.scroll_x = caret - width + 1;
  if (caret < st.scroll_x) st.scroll_x = caret;
  st.scroll_x = std::clamp(st.scroll_x, 0.0, std::max(0.0, full - width + 1));
}

void Surface::notify_changed() const {
  if (services_.changed) services_.changed();
}

void Surface::edited(const std::string& id, const EditOutcome& outcome) {
  auto it = fields_.find(id);
  auto spec_it = specs_.find(id);
  if (it == fields_.end() || spec_it == specs_.end()) return;
  const std::shared_ptr<const FieldSpec> spec = spec_it->second;
  keep_caret_visible(id);
  const std::string text = it->second.editing.text();
  if (outcome.copy && services_.copy) services_.copy(*outcome.copy);
  if (outcome.paste && services_.paste) {
    if (!self_.ptr) self_.ptr = std::make_shared<Surface*>(this);
    services_.paste([weak = std::weak_ptr<Surface*>(self_.ptr), id](std::string pasted) {
      const auto held = weak.lock();
      if (!held || !*held) return;
      Surface& self = **held;
      // Only into the field that asked, while it still has the focus.
      if (self.focused_ != id) return;
      auto f = self.fields_.find(id);
      if (f == self.fields_.end()) return;
      f->second.editing.insert(pasted);
      EditOutcome done;
      done.changed = true;
      self.edited(id, done);
    });
  }
  notify_changed();
  // The owner's callbacks may rebuild the tree: nothing of it is held now.
  if (outcome.changed && spec->on_change) spec->on_change(text);
  if (outcome.submit && spec->on_submit) spec->on_submit();
  if (outcome.exit && spec->on_exit) spec->on_exit();
}

const Node* Surface::button_at(Point p) const {
  if (!placed_.node) return nullptr;
  const Placed* found = hit(placed_, p, [](const Node& n) { return n.kind == K::button && !n.disabled; });
  return found ? found->node.get() : nullptr;
}

std::optional<std::string> Surface::tooltip_at(Point p) const {
  if (!placed_.node) return std::nullopt;
  const Placed* found = hit(placed_, p, [](const Node& n) { return n.tooltip.has_value(); });
  if (!found) return std::nullopt;
  return found->node->tooltip;
}

std::vector<MenuItem> Surface::menu_at(Point p) const {
  if (!placed_.node) return {};
  const Placed* found = hit(placed_, p, [](const Node& n) { return !n.menu.empty(); });
  return found ? found->node->menu : std::vector<MenuItem>{};
}

void Surface::pointer_down(Point p) {
  drag_ = Drag::none;
  dragged_ = false;
  link_down_ = link_under(placed_, p);
  const Node* b = button_at(p);
  pressed_ = b ? std::optional<std::string>(b->id) : std::nullopt;
  // A button keeps the focus where it is.
  if (b || !placed_.node) return;
  std::vector<std::function<void()>> notes;
  std::vector<std::size_t> path;
  if (const Placed* f = hit_path(placed_, p, [](const Node& n) { return n.kind == K::field; }, &path)) {
    const std::string id = f->node->id;
    focus(id, notes);
    if (auto it = fields_.find(id); it != fields_.end()) {
      FieldState& st = it->second;
      st.editing.set_preedit({}, 0);
      st.editing.set_caret(index_at(StyledText::plain(st.editing.text()), f->node->text_style, std::nullopt,
                                    {p.x - f->frame.x + st.scroll_x, p.y - field_top(*f)}),
                           false);
      keep_caret_visible(id);
      drag_ = Drag::field;
    }
    selection_.reset();
    if (services_.make_key) services_.make_key();
  } else {
    focus(std::nullopt, notes);
    path.clear();
    if (const Placed* t = hit_path(placed_, p, [](const Node& n) { return n.kind == K::text && n.selectable; }, &path)) {
      const std::size_t at = text_index(*t, p);
      selection_ = Selection{path, t->node->text.string(), at, at};
      drag_ = Drag::text;
    } else {
      selection_.reset();
    }
  }
  notify_changed();
  run(notes);
}

bool Surface::drag_to(Point p) {
  if (drag_ == Drag::field && focused_) {
    auto it = fields_.find(*focused_);
    const Placed* f = field_placed(*focused_);
    if (it == fields_.end() || !f) return false;
    FieldState& st = it->second;
    st.editing.set_caret(index_at(StyledText::plain(st.editing.text()), f->node->text_style, std::nullopt,
                                  {p.x - f->frame.x + st.scroll_x, p.y - field_top(*f)}),
                         true);
    keep_caret_visible(*focused_);
    dragged_ = dragged_ || st.editing.has_selection();
    notify_changed();
    return true;
  }
  if (drag_ == Drag::text && selection_) {
    const Placed* t = selection_placed();
    if (!t) return false;
    // Within the one text the drag began in, wherever the pointer goes.
    selection_->caret = text_index(*t, p);
    dragged_ = dragged_ || selection_->caret != selection_->anchor;
    notify_changed();
    return true;
  }
  return false;
}

void Surface::pointer_up(Point p) {
  if (pointer_) drag_to(p);
  drag_ = Drag::none;
  const std::optional<std::string> was = pressed_;
  const std::optional<std::string> link = link_down_;
  link_down_.reset();
  pressed_.reset();
  if (!was) {
    // A click on a link opens it; a drag over it selects instead.
    if (link && !dragged_ && link_under(placed_, p) == link && services_.open_link) services_.open_link(*link);
    return;
  }
  const Node* b = button_at(p);
  if (!b || b->id != *was || !b->action) return;
  // The action may rebuild the tree that holds it.
  const std::function<void()> action = b->action;
  action();
}

void Surface::click(Point p) {
  pointer_down(p);
  pointer_up(p);
}

Cursor Surface::cursor_at(Point p) const {
  if (!placed_.node) return Cursor::arrow;
  if (link_under(placed_, p)) return Cursor::hand;
  if (button_at(p)) return Cursor::arrow;
  if (hit(placed_, p, [](const Node& n) { return n.kind == K::field || (n.kind == K::text && n.selectable); })) {
    return Cursor::text;
  }
  return Cursor::arrow;
}

const Node* Surface::scroll_target(Point p, bool x, bool y) const {
  if (!placed_.node) return nullptr;
  const Placed* found = hit(placed_, p, [&](const Node& n) {
    return n.kind == K::scroll && !n.id.empty() && ((x && n.scrolls_x) || (y && n.scrolls_y));
  });
  return found ? found->node.get() : nullptr;
}

Point Surface::scroll_offset(const std::string& id) const {
  const auto it = offsets_.find(id);
  return it == offsets_.end() ? Point{} : it->second;
}

bool Surface::key(const KeyEvent& event) {
  if (focused_) {
    auto it = fields_.find(*focused_);
    if (it == fields_.end()) return false;
    const EditOutcome outcome = it->second.editing.key(event);
    const std::string id = *focused_;
    edited(id, outcome);
    return outcome.handled;
  }
  if (event.key == Key::character && event.mods.ctrl && (event.text == "c" || event.text == "C")) {
    const std::optional<std::string> chosen = selected_text();
    if (!chosen) return false;
    if (services_.copy) services_.copy(*chosen);
    return true;
  }
  return false;
}

void Surface::commit_text(const std::string& text) {
  if (!focused_) return;
  auto it = fields_.find(*focused_);
  if (it == fields_.end()) return;
  const std::string before = it->second.editing.text();
  it->second.editing.commit(text);
  EditOutcome outcome;
  outcome.changed = it->second.editing.text() != before;
  const std::string id = *focused_;
  edited(id, outcome);
}

void Surface::set_preedit(const std::string& text, std::size_t cursor) {
  if (!focused_) return;
  auto it = fields_.find(*focused_);
  if (it == fields_.end()) return;
  it->second.editing.set_preedit(text, cursor);
  keep_caret_visible(*focused_);
  notify_changed();
}

std::optional<Rect> Surface::caret_rect() const {
  if (!focused_) return std::nullopt;
  const auto it = fields_.find(*focused_);
  const Placed* f = field_placed(*focused_);
  if (it == fields_.end() || !f) return std::nullopt;
  const FieldState& st = it->second;
  const TextBox c = caret_box(StyledText::plain(st.editing.shown()), f->node->text_style, std::nullopt,
                              st.editing.shown_caret());
  return Rect{f->frame.x - st.scroll_x + c.x, field_top(*f) + c.y, 1, c.height};
}

const TextEditing* Surface::field_editing(const std::string& id) const {
  const auto it = fields_.find(id);
  return it == fields_.end() ? nullptr : &it->second.editing;
}

bool Surface::placeholder_shown(const std::string& id) const {
  const auto it = fields_.find(id);
  const auto spec = specs_.find(id);
  if (it == fields_.end() || spec == specs_.end()) return false;
  return !spec->second->placeholder.empty() && it->second.editing.text().empty() && it->second.editing.preedit().empty();
}

std::optional<std::string> Surface::selected_text() const {
  if (!selection_ || selection_->anchor == selection_->caret) return std::nullopt;
  const std::size_t from = std::min(selection_->anchor, selection_->caret);
  const std::size_t to = std::min(std::max(selection_->anchor, selection_->caret), selection_->text.size());
  if (from >= to) return std::nullopt;
  return selection_->text.substr(from, to - from);
}

void Surface::render(Canvas& canvas) const {
  RenderContext ctx;
  for (const auto& [id, st] : fields_) {
    FieldLook look;
    look.shown = st.editing.shown();
    look.caret = st.editing.shown_caret();
    const auto [from, to] = st.editing.selection();
    // The selection in shown() terms: a composition sits at the caret.
    const std::size_t shift = st.editing.preedit().size();
    look.selection_from = from + (from >= st.editing.caret() ? shift : 0);
    look.selection_to = to + (to > st.editing.caret() ? shift : 0);
    look.preedit_from = st.editing.caret();
    look.preedit_to = st.editing.caret() + shift;
    look.scroll_x = st.scroll_x;
    look.focused = focused_ == id;
    ctx.fields.emplace(id, std::move(look));
  }
  if (const Placed* t = selection_placed()) {
    ctx.selected = t->node.get();
    ctx.selection_from = std::min(selection_->anchor, selection_->caret);
    ctx.selection_to = std::max(selection_->anchor, selection_->caret);
  }
  render_context = &ctx;
  viewkit::render(canvas, presented(), pressed_);
  render_context = nullptr;
}

}  // namespace talvex::viewkit
