#pragma once
// What the layout, drawing and the surface share inside the toolkit.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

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

// Set by a surface around its placement and its drawing.
extern thread_local const std::map<std::string, Point>* scroll_offsets;
extern thread_local const RenderContext* render_context;

double field_line_height(const Node& n);
// The width a text node is laid out at in a frame.
std::optional<double> text_width(const Node& n, const Rect& r);

}  // namespace talvex::viewkit
