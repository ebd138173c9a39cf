#pragma once
// What the layout, drawing, hit-testing and the surface share inside the
// toolkit.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "viewkit/view.h"

namespace talvex::viewkit {

// A field as a surface shows it: its text with the composition, the caret
// and selection in that text, and how far it is scrolled.
struct FieldLook {
  std::string shown;
  std::size_t caret = 0;
  std::size_t selection_from = 0, selection_to = 0;
  std::size_t preedit_from = 0, preedit_to = 0;
  double scroll_x = 0;
  bool focused = false;
};

// What a surface adds to drawing: its fields and a text selection.
struct RenderContext {
  std::map<std::string, FieldLook> fields;
  const Node* selected = nullptr;
  std::size_t selection_from = 0, selection_to = 0;
};

inline double finite(double v) { return std::isfinite(v) ? v : 0; }
inline double nonneg(double v) { return std::max(0.0, finite(v)); }

// Placement with a surface's scroll offsets by scroll view id (none: all at
// their start).
Placed place_scrolled(const View& root, Rect frame, const std::map<std::string, Point>* offsets);
// Drawing with what a surface adds (none for a bare tree). The context is
// handed down the walk, so nothing of it outlives the call, even one that
// a draw callback leaves by throwing.
bool render_with(Canvas& canvas, const Placed& placed, const std::optional<std::string>& pressed,
                 const RenderContext* context, RenderLayer layer = RenderLayer::all);

double field_line_height(const Node& n);
// The width a text node is laid out at in a frame.
std::optional<double> text_width(const Node& n, const Rect& r);

// Innermost match under the point, front-most first; `path`, when given,
// gets the child indexes leading to it.
const Placed* hit_path(const Placed& pl, Point p, const std::function<bool(const Node&)>& match,
                       std::vector<std::size_t>* path);
const Placed* hit(const Placed& pl, Point p, const std::function<bool(const Node&)>& match);
// The placed node at a path of child indexes, or null when the tree has
// no such node.
const Placed* at_path(const Placed& root, const std::vector<std::size_t>& path);
// The first placed node, depth first, that matches.
const Placed* find_placed(const Placed& pl, const std::function<bool(const Node&)>& match);
// The link of a text under the point.
std::optional<std::string> link_under(const Placed& root, Point p);

}  // namespace talvex::viewkit
