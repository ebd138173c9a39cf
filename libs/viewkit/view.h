#pragma once
// A small retained view tree: stacks, texts, symbols, shapes, spacers and
// canvases, wrapped by modifiers (padding, frames, backgrounds, overlays,
// opacity, clips, buttons). Layout is a proposal in and a size out, the
// least flexible stack child first. A Surface holds one laid-out tree with
// the interaction state kept by identity: hit-testing, press (a release
// outside cancels), tooltips and context-menu items at a point.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewkit/canvas.h"
#include "viewkit/text.h"

namespace talvex::viewkit {

// Stands for "as much as there is" in proposals.
inline constexpr double kUnbounded = 1e6;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
  bool operator==(const Rect&) const = default;
};

enum class HAlign { leading, center, trailing };
enum class VAlign { top, center, bottom, first_baseline };
struct Alignment {
  HAlign h = HAlign::center;
  VAlign v = VAlign::center;
};

struct Edges {
  double top = 0, leading = 0, bottom = 0, trailing = 0;
  static Edges all(double v) { return {v, v, v, v}; }
  static Edges hv(double h, double v) { return {v, h, v, h}; }
};

enum class ShapeKind { rectangle, rounded, capsule, circle, path };
struct Shape {
  ShapeKind kind = ShapeKind::rectangle;
  double corner = 0;
  std::function<Path(const Rect&)> path;  // ShapeKind::path
  Path in(const Rect& r) const;
  static Shape rect() { return make(ShapeKind::rectangle, 0); }
  static Shape rounded(double corner) { return make(ShapeKind::rounded, corner); }
  static Shape capsule() { return make(ShapeKind::capsule, 0); }
  static Shape circle() { return make(ShapeKind::circle, 0); }
  // A path drawn in whatever rectangle the shape is given at layout.
  static Shape custom(std::function<Path(const Rect&)> path) {
    Shape s = make(ShapeKind::path, 0);
    s.path = std::move(path);
    return s;
  }

 private:
  static Shape make(ShapeKind kind, double corner) {
    Shape s;
    s.kind = kind;
    s.corner = corner;
    return s;
  }
};

struct MenuItem {
  std::string title;
  std::function<void()> action;  // may be empty: the item does nothing
};

// How a node enters and leaves: an opacity fade, eased out after a delay.
struct Transition {
  double duration = 0;
  double delay = 0;
};

struct Node;
using View = std::shared_ptr<Node>;

struct FrameSpec {
  std::optional<double> width, height;
  std::optional<double> min_width, max_width, min_height, max_height;
  Alignment alignment;
};

struct Node {
  enum class Kind {
    vstack, hstack, zstack, text, symbol, shape, spacer, canvas,
    padding, frame, background, overlay, opacity, clip, button,
  };
  Kind kind = Kind::zstack;
  std::string id;
  std::vector<View> children;  // a modifier's content is children[0]
  double spacing = 0;
  Alignment alignment;
  // text
  StyledText text;
  TextStyle text_style;
  bool wraps = true;  // false: one line per line of the text, never wrapped
  // symbol, and a shape's fill or stroke colour
  std::string symbol;
  double symbol_size = 0;
  int weight = 400;
  Color color{1, 1, 1, 1};
  // shape
  Shape shape;
  std::optional<Color> fill;
  std::optional<Color> stroke;
  double line_width = 0;
  // spacer
  double min_length = 0;
  // canvas
  Size canvas_size;
  std::function<void(Canvas&, Size)> draw;
  // padding, frame
  Edges edges;
  FrameSpec frame;
  // opacity; `pressed_opacity` applies while the enclosing button is held
  double opacity = 1;
  double pressed_opacity = 1;
  // clip
  bool antialias = true;
  // button
  std::function<void()> action;
  bool disabled = false;
  // annotations any node may carry
  std::optional<std::string> tooltip;
  std::optional<std::string> a11y_label;
  std::optional<std::string> a11y_value;
  bool a11y_hidden = false;
  bool content_shape = false;
  std::vector<MenuItem> menu;
  Transition transition;
};

// Builders.
View vstack(double spacing, HAlign align, std::vector<View> children);
View hstack(double spacing, VAlign align, std::vector<View> children);
View zstack(Alignment align, std::vector<View> children);
View text(std::string s, TextStyle style);
View text(StyledText s, TextStyle style);
View symbol(std::string name, double size, int weight, Color color);
View shape(Shape s, std::optional<Color> fill, std::optional<Color> stroke = std::nullopt, double line_width = 0);
View spacer(double min_length = 0);
View canvas(Size size, std::function<void(Canvas&, Size)> draw);
View empty();

// Modifiers: each wraps the view it is given.
View padding(View v, Edges edges);
View frame(View v, FrameSpec spec);
View fixed(View v, std::optional<double> width, std::optional<double> height, Alignment align = {});
View background(View v, View behind);
View overlay(View v, View front, Alignment align = {});
View opacity(View v, double value);
View clip(View v, bool antialias = true);
View button(View label, std::string id, std::function<void()> action);
View with_tooltip(View v, std::string tooltip);

// Sizes and placement.
struct Proposal {
  std::optional<double> width, height;
};
Size fitting_size(const View& v, Proposal p = {});

// A placed node keeps its part of the tree alive.
struct Placed {
  std::shared_ptr<const Node> node;
  Rect frame;
  std::vector<Placed> children;
};
Placed place(const View& root, Rect frame);

// Every node, depth first, parents before children.
void walk(const View& v, const std::function<void(const Node&)>& visit);
// The texts in reading order.
std::vector<std::string> texts(const View& v);
const Node* find(const View& v, const std::function<bool(const Node&)>& match);
const Node* find_id(const View& v, const std::string& id);

// Draws one symbol by name in a size × size box at `origin`; unknown names
// draw nothing. False when the name is unknown.
bool draw_symbol(Canvas& canvas, const std::string& name, Point origin, double size, int weight, const Color& color);
bool known_symbol(const std::string& name);

void render(Canvas& canvas, const Placed& placed, const std::optional<std::string>& pressed = std::nullopt);

// One laid-out tree and the pointer's state.
class Surface {
 public:
  void set_root(View root, Size size);
  const View& root() const { return root_; }
  const Placed& placed() const { return placed_; }

  // The innermost enabled button under the point.
  const Node* button_at(Point p) const;
  std::optional<std::string> tooltip_at(Point p) const;
  std::vector<MenuItem> menu_at(Point p) const;
  // Press and release: the action runs when released over the same button.
  void pointer_down(Point p);
  void pointer_up(Point p);
  const std::optional<std::string>& pressed() const { return pressed_; }
  // Clicks at a point (down and up).
  void click(Point p);

  void render(Canvas& canvas) const;

 private:
  View root_;
  Placed placed_;
  std::optional<std::string> pressed_;
};

}  // namespace talvex::viewkit
