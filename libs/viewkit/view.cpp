#include "viewkit/view.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>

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
  Placed out{v, r, {}};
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

void render_node(Canvas& canvas, const Placed& pl, const std::optional<std::string>& pressed, bool held);

void render_placed(Canvas& canvas, const Placed& pl, const std::optional<std::string>& pressed, bool held) {
  if (pl.alpha >= 1) return render_node(canvas, pl, pressed, held);
  if (!(pl.alpha > 0)) return;
  canvas.begin_group();
  render_node(canvas, pl, pressed, held);
  canvas.end_group(pl.alpha);
}

void render_node(Canvas& canvas, const Placed& pl, const std::optional<std::string>& pressed, bool held) {
  const Node& n = *pl.node;
  const Rect& r = pl.frame;
  switch (n.kind) {
    case K::text:
      draw_text(canvas, n.text, n.text_style, r.x, r.y, n.wraps ? std::optional<double>(r.width + 0.01) : std::nullopt);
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

// Innermost match under the point, front-most first.
const Placed* hit(const Placed& pl, Point p, const std::function<bool(const Node&)>& match) {
  if (!pl.frame.contains(p)) {
    // Children may spill over their parent (negative padding).
    bool any = false;
    for (const Placed& c : pl.children) any = any || c.frame.contains(p);
    if (!any) return nullptr;
  }
  for (auto it = pl.children.rbegin(); it != pl.children.rend(); ++it) {
    if (const Placed* found = hit(*it, p, match)) return found;
  }
  if (pl.frame.contains(p) && match(*pl.node)) return &pl;
  return nullptr;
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

void render(Canvas& canvas, const Placed& placed, const std::optional<std::string>& pressed) {
  if (placed.node) render_placed(canvas, placed, pressed, false);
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
  const Node* b = button_at(p);
  pressed_ = b ? std::optional<std::string>(b->id) : std::nullopt;
}

void Surface::pointer_up(Point p) {
  const std::optional<std::string> was = pressed_;
  pressed_.reset();
  if (!was) return;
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


}  // namespace talvex::viewkit
