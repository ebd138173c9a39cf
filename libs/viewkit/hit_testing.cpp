// Hit-testing: which node of a placed tree lies under a point.

#include <algorithm>

#include "viewkit/view.h"
#include "viewkit/view_internal.h"

namespace talvex::viewkit {
namespace {

using K = Node::Kind;

bool has_link(const Node& n) {
  return std::any_of(n.text.runs.begin(), n.text.runs.end(), [](const TextRun& r) { return r.link.has_value(); });
}

}  // namespace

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

std::optional<std::string> link_under(const Placed& root, Point p) {
  if (!root.node) return std::nullopt;
  const Placed* t = hit(root, p, [](const Node& n) { return n.kind == K::text && has_link(n); });
  if (!t) return std::nullopt;
  return link_at(t->node->text, t->node->text_style, text_width(*t->node, t->frame), {p.x - t->frame.x, p.y - t->frame.y});
}

}  // namespace talvex::viewkit
