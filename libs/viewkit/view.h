#pragma once
// A small retained view tree: stacks, texts, symbols, shapes, spacers and
// canvases, wrapped by modifiers (padding, frames, backgrounds, overlays,
// opacity, clips, buttons), one-line text fields and scroll views. Layout is
// a proposal in and a size out, the
// least flexible stack child first. A Surface holds one laid-out tree with
// the interaction state kept by identity: hit-testing, press (a release
// outside cancels), tooltips and context-menu items at a point, the focused
// field and its editing, scroll offsets, a text selection and link clicks.
// A new tree
// given to a Surface moves from what is on screen to its layout: nodes keep
// their identity across trees by their place and id, and their frames,
// opacity, colours and shape data animate with the change's animation.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "viewkit/animation.h"
#include "viewkit/canvas.h"
#include "viewkit/editing.h"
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

enum class ShapeKind { rectangle, rounded, capsule, circle, path, animatable };
struct Shape {
  ShapeKind kind = ShapeKind::rectangle;
  double corner = 0;
  std::function<Path(const Rect&)> path;  // ShapeKind::path
  // ShapeKind::animatable: the path of a rectangle and the shape's data,
  // whose values animate together from one tree to the next.
  std::vector<double> data;
  std::function<Path(const Rect&, const std::vector<double>&)> data_path;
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
  static Shape animatable(std::vector<double> data, std::function<Path(const Rect&, const std::vector<double>&)> path) {
    Shape s = make(ShapeKind::animatable, 0);
    s.data = std::move(data);
    s.data_path = std::move(path);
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

// A one-line text field bound to a text its owner keeps: each edit hands
// the new text to `on_change`, and the next tree shows what the owner
// kept. The field is focused by a click into it and whenever
// `focus_request` differs from the value the surface last saw for the
// field's id (0 for an id never seen); each change of its focus goes to
// `on_focus`.
struct FieldSpec {
  std::string text;
  std::string placeholder;  // shown while text and composition are empty
  Color placeholder_color{1, 1, 1, 0.38};
  std::int64_t focus_request = 0;
  std::function<void(const std::string&)> on_change;
  std::function<void()> on_submit;  // Return
  std::function<void()> on_exit;    // Escape
  std::function<void(bool)> on_focus;
};

struct FrameSpec {
  std::optional<double> width, height;
  std::optional<double> min_width, max_width, min_height, max_height;
  Alignment alignment;
};

struct Node {
  enum class Kind {
    vstack, hstack, zstack, text, symbol, shape, spacer, canvas,
    padding, frame, background, overlay, opacity, clip, button,
    field, scroll,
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
  bool selectable = false;  // a drag selects, Ctrl+C copies the selection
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
  // canvas; `spill` is how far its drawing reaches past its frame
  Size canvas_size;
  std::function<void(Canvas&, Size)> draw;
  double spill = 0;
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
  // field
  std::shared_ptr<const FieldSpec> field;
  // scroll: the axes it scrolls along
  bool scrolls_x = false;
  bool scrolls_y = false;
  // annotations any node may carry
  std::optional<std::string> tooltip;
  std::optional<std::string> a11y_label;
  std::optional<std::string> a11y_value;
  bool a11y_hidden = false;
  bool content_shape = false;
  std::vector<MenuItem> menu;
  Transition transition;
  // Changes inside this node use this animation whatever the change carries.
  std::optional<Animation> animation;
  // Drawn anew on every frame: its look depends on the time.
  bool live = false;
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
// A symbol, then the text, 4 points apart; the symbol at the text's size,
// weight and colour.
View label(std::string symbol, std::string s, TextStyle style);
// `id` names the field's editing state and its focus.
View text_field(std::string id, FieldSpec spec, TextStyle style);
// Content laid out at its ideal length along the scrolled axes and moved by
// the offset the surface keeps for `id`; indicators while it overflows.
View scroll_view(View content, std::string id, bool horizontal, bool vertical);
// Marks every text in the view selectable.
View selectable(View v);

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
  double alpha = 1;  // drawn as a group at this opacity (transitions)
  // scroll: the content's size and the offset it is shown at
  Size content;
  Point offset;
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

// A drawing in layers, for canvases drawn again and again among what stays
// (the eyes' frames): what lies under the canvases, kept; the canvases; and
// what is drawn after a canvas and reaches into it. What is drawn after a
// canvas but touches none of it goes under. `under_canvases` answers
// whether the three give what one whole drawing gives: no canvas lies in a
// group (an opacity) or a scroll view, nor comes after something drawn over
// an earlier canvas.
enum class RenderLayer { all, under_canvases, canvases, over_canvases };
bool render_layer(Canvas& canvas, const Placed& placed, RenderLayer layer,
                  const std::optional<std::string>& pressed = std::nullopt);
// Where the canvases of a placed tree draw: their frames grown by their
// spill, in the tree's coordinates.
std::vector<Rect> canvas_areas(const Placed& placed);

// State that views keep by identity (a node's id) across rebuilds; a
// value goes with the last node that carries its id.
class ViewState {
 public:
  template <typename T>
  T& get(const std::string& id) {
    std::any& a = values_[id];
    if (!std::any_cast<T>(&a)) a = T{};
    return *std::any_cast<T>(&a);
  }
  bool has(const std::string& id) const { return values_.count(id) != 0; }
  std::size_t size() const { return values_.size(); }
  void retain(const std::set<std::string>& ids);

 private:
  std::map<std::string, std::any> values_;
};

struct Presentation;

// What a surface asks of its window and the program. Unset members do
// nothing.
struct SurfaceServices {
  // Clears the clipboard and puts the text on it.
  std::function<void(const std::string&)> copy;
  // Fetches the clipboard's text and hands it to the callback later, on the
  // thread that runs the surface.
  std::function<void(std::function<void(std::string)>)> paste;
  // A click on a link.
  std::function<void(const std::string&)> open_link;
  // A click into a field: the window should take the keyboard.
  std::function<void()> make_key;
  // State the tree does not hold changed (caret, selection, scroll): draw again.
  std::function<void()> changed;
};

enum class Cursor { arrow, hand, text };

// One laid-out tree, what is presented of it, and the pointer's state.
class Surface {
 public:
  Surface();
  ~Surface();
  Surface(Surface&&) noexcept;
  Surface& operator=(Surface&&) noexcept;
  void set_services(SurfaceServices services) { services_ = std::move(services); }

  // Replaces the tree. Nodes of the old tree with the same identity move
  // from their presented look to the new layout with `animation` (or their
  // own); inserted and removed nodes play their transition. `now` is the
  // caller's clock in seconds, the one `tick` is given.
  void set_root(View root, Size size, Animation animation = {}, double now = 0);
  const View& root() const { return root_; }
  // The target layout: what hit-testing reads.
  const Placed& placed() const { return placed_; }
  // What is drawn at the time of the last tick.
  const Placed& presented() const;
  // Advances what is presented to `now`.
  void tick(double now);
  // Something still moves: the host ticks at 60 Hz while this holds.
  bool animating() const;
  // The tree has nodes drawn anew on every frame.
  bool live() const;
  static constexpr double kFramePeriod = 1.0 / 60;

  ViewState& state() { return state_; }

  // Hover: the innermost enabled button under the pointer. True when that
  // changed. While pressed outside a button, a move drags a selection.
  bool pointer_moved(Point p);
  bool pointer_left();
  const std::optional<std::string>& hovered() const { return hovered_; }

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
  Cursor cursor_at(Point p) const;
  // A wheel over a point; dy > 0 moves toward the end. With Shift a
  // vertical wheel scrolls sideways. True when an offset changed.
  bool scroll_wheel(Point p, double dx, double dy, bool shift);
  // The offset kept for a scroll view (zeros for none).
  Point scroll_offset(const std::string& id) const;

  // Keys go to the focused field; without one, Ctrl+C copies the text
  // selection. True when something used the key.
  bool key(const KeyEvent& event);
  // The input method's text for the focused field.
  void commit_text(const std::string& text);
  void set_preedit(const std::string& text, std::size_t cursor);
  // The focused field's id, and its caret in surface coordinates (for the
  // input method's candidate window).
  const std::optional<std::string>& focused_field() const { return focused_; }
  std::optional<Rect> caret_rect() const;
  // The editing state of a field in the tree.
  const TextEditing* field_editing(const std::string& id) const;
  bool placeholder_shown(const std::string& id) const;
  // What a drag selected in a text.
  std::optional<std::string> selected_text() const;

  void render(Canvas& canvas) const;
  // One layer of the drawing (see RenderLayer); false when the layers do
  // not add up to `render`'s drawing.
  bool render_layer(Canvas& canvas, RenderLayer layer) const;

 private:
  struct FieldState {
    TextEditing editing;
    double scroll_x = 0;
  };
  struct Selection {
    std::vector<std::size_t> path;  // of the text in the placed tree
    std::string text;
    std::size_t anchor = 0;
    std::size_t caret = 0;
  };
  enum class Drag { none, field, text };

  void relayout();
  void sync_fields(std::vector<std::function<void()>>& notes);
  void focus(const std::optional<std::string>& id, std::vector<std::function<void()>>& notes);
  void edited(const std::string& id, const EditOutcome& outcome);
  void keep_caret_visible(const std::string& id);
  const Placed* field_placed(const std::string& id) const;
  const Placed* selection_placed() const;
  void notify_changed() const;
  bool drag_to(Point p);
  const Node* scroll_target(Point p, bool x, bool y) const;

  View root_;
  Size size_;
  Placed placed_;
  std::optional<std::string> pressed_;
  std::optional<std::string> hovered_;
  std::optional<Point> pointer_;
  ViewState state_;
  std::unique_ptr<Presentation> presentation_;
  SurfaceServices services_;
  std::map<std::string, Point> offsets_;
  std::map<std::string, FieldState> fields_;
  std::map<std::string, std::shared_ptr<const FieldSpec>> specs_;
  // The last focus request seen per field id, kept while the field is away
  // so that a request made while it was gone still focuses it.
  std::map<std::string, std::int64_t> requests_;
  std::optional<std::string> focused_;
  std::optional<Selection> selection_;
  Drag drag_ = Drag::none;
  bool dragged_ = false;
  std::optional<std::string> link_down_;
  // Callbacks handed out (paste) reach the surface through this; it is
  // emptied when the surface goes or moves, which drops them.
  struct Anchor {
    std::shared_ptr<Surface*> ptr;
    Anchor() = default;
    Anchor(Anchor&& o) noexcept { o.drop(); }
    Anchor& operator=(Anchor&& o) noexcept {
      drop();
      o.drop();
      return *this;
    }
    ~Anchor() { drop(); }
    void drop() {
      if (ptr) *ptr = nullptr;
      ptr.reset();
    }
  };
  Anchor self_;
};

}  // namespace talvex::viewkit
