// Building trees (the views' constructors and modifiers) and reading them.

#include <algorithm>

#include "common/unicode.h"
#include "viewkit/view.h"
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

// A field's text style: one line whatever the text holds.
TextStyle one_line(TextStyle style) {
  style.max_lines = 1;
  return style;
}

void walk_node(const Node& n, const std::function<void(const Node&)>& visit) {
  visit(n);
  for (const View& c : n.children) walk_node(*c, visit);
}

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

}  // namespace talvex::viewkit
