// Drawing: a placed tree onto a canvas, with what a surface adds (its
// fields' carets and scrolling, a text selection) passed along the walk.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "viewkit/view.h"
#include "viewkit/view_internal.h"

namespace talvex::viewkit {
namespace {

using K = Node::Kind;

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

void render_field(Canvas& canvas, const Node& n, const Rect& r, const RenderContext* context) {
  FieldLook look;
  if (n.field) {
    look.shown = n.field->text;
    look.caret = look.shown.size();
  }
  if (context) {
    if (auto it = context->fields.find(n.id); it != context->fields.end()) look = it->second;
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

// Leaves draw near their frame: a text's overhanging glyphs, a stroke's
// outer half, a symbol's weight stay within this much of it.
constexpr double kLeafReach = 8;

bool is_leaf(K kind) {
  return kind == K::text || kind == K::field || kind == K::symbol || kind == K::shape || kind == K::canvas;
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// One drawing of a tree, or one layer of it; `context` is the surface's, or
// null.
struct Painter {
  Canvas& canvas;
  const std::optional<std::string>& pressed;
  const RenderContext* context;
  RenderLayer layer = RenderLayer::all;
  // Groups and scroll views around what is being drawn.
  int enclosed = 0;
  // Where the canvases met so far draw, and what after them reaches into
  // that: what is drawn after a canvas yet touches none of it commutes
  // with it and goes under; the rest goes over.
  std::vector<Rect> reached{};
  bool canvas_met = false;
  bool over_met = false;
  bool layers_add_up = true;

  // What a leaf's drawing can touch: a canvas draws within its spill (and a
  // point more for antialiasing), a text within a unit of its glyphs
  // unless a selection lies under them.
  Rect drawn_box(const Placed& pl) const {
    const Node& n = *pl.node;
    const Rect& r = pl.frame;
    if (n.kind == K::text && !(context && context->selected == &n)) {
      const auto [origin, size] = text_reach(n.text, n.text_style, r.x, r.y, text_width(n, r));
      return {origin.x, origin.y, size.width, size.height};
    }
    const double d = n.kind == K::canvas ? std::max(0.0, n.spill) + 1
                                          : kLeafReach + std::max(0.0, n.spill) + std::max(0.0, n.line_width);
    return {r.x - d, r.y - d, r.width + 2 * d, r.height + 2 * d};
  }

  // Whether a leaf reaching over `box` is drawn in this layer; every layer
  // sorts the leaves alike.
  bool in_layer(K kind, const Rect& box) {
    if (layer == RenderLayer::all) return true;
    if (kind == K::canvas) {
      // A canvas in a group, or after something drawn over an earlier one,
      // cannot be drawn apart.
      if (enclosed > 0 || over_met) layers_add_up = false;
      canvas_met = true;
      reached.push_back(box);
      return layer == RenderLayer::canvases;
    }
    bool over = false;
    if (canvas_met) {
      for (const Rect& r : reached) over = over || overlaps(r, box);
      if (over) {
        over_met = true;
        reached.push_back(box);
      }
    }
    return layer == (over ? RenderLayer::over_canvases : RenderLayer::under_canvases);
  }

  void placed(const Placed& pl, bool held);
  void node(const Placed& pl, bool held);
  void children(const Placed& pl, bool held) {
    for (const Placed& c : pl.children) placed(c, held);
  }
};

void Painter::placed(const Placed& pl, bool held) {
  if (pl.alpha >= 1) return node(pl, held);
  if (!(pl.alpha > 0)) return;
  // Where the layers add up, no canvas lies in a group.
  if (layer == RenderLayer::canvases) return;
  ++enclosed;
  canvas.begin_group();
  node(pl, held);
  canvas.end_group(pl.alpha);
  --enclosed;
}

void Painter::node(const Placed& pl, bool held) {
  const Node& n = *pl.node;
  const Rect& r = pl.frame;
  // A partial redraw (the eyes' frames) skips what lies outside it.
  if (is_leaf(n.kind)) {
    const double reach = kLeafReach + std::max(0.0, n.spill) + std::max(0.0, n.line_width);
    if (!canvas.may_show({r.x - reach, r.y - reach}, {r.width + 2 * reach, r.height + 2 * reach})) return;
    if (layer != RenderLayer::all && !in_layer(n.kind, drawn_box(pl))) return;
  }
  switch (n.kind) {
    case K::text:
      if (context && context->selected == &n && context->selection_to > context->selection_from) {
        fill_boxes(canvas, range_boxes(n.text, n.text_style, text_width(n, r), context->selection_from,
                                       context->selection_to),
                   r.x, r.y, kSelection);
      }
      draw_text(canvas, n.text, n.text_style, r.x, r.y, text_width(n, r));
      return;
    case K::field:
      render_field(canvas, n, r, context);
      return;
    case K::scroll:
      if (layer == RenderLayer::canvases) return;
      canvas.save();
      canvas.clip(rect_path(r));
      ++enclosed;
      children(pl, held);
      --enclosed;
      canvas.restore();
      // Its bars are drawn over what it holds, as a leaf would be.
      if (in_layer(K::shape, r)) render_indicators(canvas, n, pl);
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
      if (layer == RenderLayer::canvases) return;
      const double value = n.opacity * (held ? n.pressed_opacity : 1);
      ++enclosed;
      canvas.begin_group();
      children(pl, held);
      canvas.end_group(value);
      --enclosed;
      return;
    }
    case K::clip:
      canvas.save();
      canvas.clip(rect_path(r), n.antialias);
      children(pl, held);
      canvas.restore();
      return;
    case K::background:
      // The content is children[0]; what lies behind is drawn first.
      for (std::size_t i = 1; i < pl.children.size(); ++i) placed(pl.children[i], held);
      placed(pl.children[0], held);
      return;
    case K::button:
      children(pl, held || (pressed && *pressed == n.id));
      return;
    default:
      children(pl, held);
      return;
  }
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
  render_with(canvas, placed, pressed, nullptr);
}

bool render_layer(Canvas& canvas, const Placed& placed, RenderLayer layer, const std::optional<std::string>& pressed) {
  return render_with(canvas, placed, pressed, nullptr, layer);
}

bool render_with(Canvas& canvas, const Placed& placed, const std::optional<std::string>& pressed,
                 const RenderContext* context, RenderLayer layer) {
  if (!placed.node) return true;
  Painter painter{canvas, pressed, context, layer};
  painter.placed(placed, false);
  return painter.layers_add_up;
}

}  // namespace talvex::viewkit
