// What a Surface presents between two trees. Every placed node has an
// identity: its parent's, then its id or else its kind and its rank among
// its siblings of that kind without an id. A node whose identity survives a
// new tree keeps animating from what was presented, position relative to its
// parent, so a node inserted inside a moving parent moves with it. Removed
// nodes with a transition stay drawn, fading, until the fade ends.

#include <algorithm>
#include <array>
#include <cmath>

#include "viewkit/view.h"
#include "viewkit/view_internal.h"

namespace talvex::viewkit {
namespace {

using K = Node::Kind;

enum Channel { kFrame, kOpacity, kColor, kFill, kStroke, kCorner, kData, kChannels };
using Values = std::vector<double>;
using Channels = std::array<std::optional<Values>, kChannels>;

Values of(const Color& c) { return {c.red, c.green, c.blue, c.alpha}; }
Color color_of(const Values& v) { return {v[0], v[1], v[2], v[3]}; }

Channels channels_of(const Node& n, const Rect& rel) {
  Channels out;
  out[kFrame] = Values{rel.x, rel.y, rel.width, rel.height};
  if (n.kind == K::opacity) out[kOpacity] = Values{n.opacity};
  if (n.kind == K::text) out[kColor] = of(n.text_style.color);
  if (n.kind == K::symbol) out[kColor] = of(n.color);
  if (n.kind == K::shape) {
    if (n.fill) out[kFill] = of(*n.fill);
    if (n.stroke) out[kStroke] = of(*n.stroke);
    if (n.shape.kind == ShapeKind::rounded) out[kCorner] = Values{n.shape.corner};
    if (n.shape.kind == ShapeKind::animatable) out[kData] = n.shape.data;
  }
  return out;
}

void apply(Node& n, Channel ch, const Values& v) {
  switch (ch) {
    case kOpacity: n.opacity = std::clamp(v[0], 0.0, 1.0); break;
    case kColor:
      if (n.kind == K::text) n.text_style.color = color_of(v);
      else n.color = color_of(v);
      break;
    case kFill: n.fill = color_of(v); break;
    case kStroke: n.stroke = color_of(v); break;
    case kCorner: n.shape.corner = v[0]; break;
    case kData: n.shape.data = v; break;
    default: break;
  }
}

struct Track {
  Values from, to, velocity;
  double start = 0;
  Animation animation;

  Values at(double now) const {
    Values out(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) out[i] = animation.value(now - start, from[i], to[i], velocity[i]);
    return out;
  }
  Values speed(double now) const {
    Values out(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) out[i] = animation.velocity(now - start, from[i], to[i], velocity[i]);
    return out;
  }
  bool done(double now) const { return animation.done(now - start); }
};

// A node's own transition, or else the change's animation as a fade (none
// when the change carries no animation).
std::optional<Animation> fade_of(const Transition& t, const Animation& change) {
  if (t.duration > 0) return Animation::ease_out(t.duration, t.delay);
  if (change.animates()) return change;
  return std::nullopt;
}

Track fade_track(double from, double to, const Animation& a, double now) { return {{from}, {to}, {0}, now, a}; }

bool finite_all(const Values& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// One placed node of the target tree, as the presentation knows it.
struct Entry {
  const Placed* placed = nullptr;
  std::string parent;
  std::size_t index = 0;  // among the parent's placed children
  Channels target;
  std::array<std::optional<Track>, kChannels> tracks;
  std::optional<Track> fade;  // an insertion's opacity
  Transition transition;
  std::optional<Animation> own;  // the nearest animation a node sets
};

struct Ghost {
  std::string id;
  std::string parent;
  std::size_t index = 0;
  Placed tree;          // as presented when it was removed
  Point parent_origin;  // of the parent then
  Track fade;
};

void shift(Placed& p, double dx, double dy) {
  p.frame.x += dx;
  p.frame.y += dy;
  for (Placed& c : p.children) shift(c, dx, dy);
}

const char* kind_name(K k) {
  switch (k) {
    case K::vstack: return "vstack";
    case K::hstack: return "hstack";
    case K::zstack: return "zstack";
    case K::text: return "text";
    case K::symbol: return "symbol";
    case K::shape: return "shape";
    case K::spacer: return "spacer";
    case K::canvas: return "canvas";
    case K::padding: return "padding";
    case K::frame: return "frame";
    case K::background: return "background";
    case K::overlay: return "overlay";
    case K::opacity: return "opacity";
    case K::clip: return "clip";
    case K::button: return "button";
    case K::field: return "field";
    case K::scroll: return "scroll";
  }
  return "node";
}

}  // namespace

struct Presentation {
  static constexpr const char* kRoot = "~";
  std::map<std::string, Entry> entries;
  std::vector<Ghost> ghosts;
  Placed target;  // the entries point into it
  Placed shown;
  double now = 0;
  bool has_tree = false;
  bool live = false;

  // Identities of a tree, parents before children.
  void index(const Placed& pl, const std::string& id, const std::string& parent, std::size_t at, Point parent_origin,
             const std::optional<Animation>& inherited, std::map<std::string, Entry>& out) {
    Entry e;
    e.placed = &pl;
    e.parent = parent;
    e.index = at;
    e.target = channels_of(*pl.node, {pl.frame.x - parent_origin.x, pl.frame.y - parent_origin.y, pl.frame.width, pl.frame.height});
    e.transition = pl.node->transition;
    e.own = pl.node->animation ? pl.node->animation : inherited;
    live = live || pl.node->live;
    const std::optional<Animation> own = e.own;
    out[id] = std::move(e);
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < pl.children.size(); ++i) {
      index(pl.children[i], id + "/" + child_key(*pl.children[i].node, seen), id, i, {pl.frame.x, pl.frame.y}, own, out);
    }
  }

  Values current(const Entry& e, int ch) const {
    if (e.tracks[ch]) return e.tracks[ch]->at(now);
    return *e.target[ch];
  }

  double alpha(const Entry& e) const { return e.fade ? std::clamp(e.fade->at(now)[0], 0.0, 1.0) : 1; }

  // A node's presented top-left on the surface.
  Point origin(const std::string& id) const {
    const auto it = entries.find(id);
    if (it == entries.end()) return {0, 0};
    const Values f = current(it->second, kFrame);
    const Point p = it->second.parent.empty() ? Point{0, 0} : origin(it->second.parent);
    return {p.x + f[0], p.y + f[1]};
  }

  static std::string child_key(const Node& c, std::map<std::string, int>& seen) {
    std::string key = c.id.empty() ? std::string(kind_name(c.kind)) : "#" + c.id;
    const int n = seen[key]++;
    if (n > 0 || c.id.empty()) key += ":" + std::to_string(n);
    return key;
  }

  // The presented copy of a target subtree, with the ghosts of its children.
  Placed build(const Placed& t, const std::string& id, Point parent_shown) const {
    const auto it = entries.find(id);
    Placed out;
    out.node = t.node;
    out.frame = t.frame;
    out.content = t.content;
    out.offset = t.offset;
    if (it == entries.end()) return out;
    const Entry& e = it->second;
    const Values f = current(e, kFrame);
    out.frame = {parent_shown.x + f[0], parent_shown.y + f[1], std::max(0.0, f[2]), std::max(0.0, f[3])};
    bool changed = false;
    for (int ch = kOpacity; ch < kChannels; ++ch) changed = changed || e.tracks[ch].has_value();
    if (changed) {
      auto copy = std::make_shared<Node>(*t.node);
      for (int ch = kOpacity; ch < kChannels; ++ch) {
        if (e.tracks[ch]) apply(*copy, static_cast<Channel>(ch), e.tracks[ch]->at(now));
      }
      out.node = std::move(copy);
    }
    out.alpha = alpha(e);
    std::map<std::string, int> seen;
    for (const Placed& c : t.children) {
      out.children.push_back(build(c, id + "/" + child_key(*c.node, seen), {out.frame.x, out.frame.y}));
    }
    for (const Ghost& g : ghosts) {
      if (g.parent != id) continue;
      Placed shown_ghost = g.tree;
      shift(shown_ghost, out.frame.x - g.parent_origin.x, out.frame.y - g.parent_origin.y);
      shown_ghost.alpha *= std::clamp(g.fade.at(now)[0], 0.0, 1.0);
      const std::size_t at = std::min(g.index, out.children.size());
      out.children.insert(out.children.begin() + static_cast<std::ptrdiff_t>(at), std::move(shown_ghost));
    }
    return out;
  }

  void rebuild_shown() { shown = target.node ? build(target, kRoot, {0, 0}) : Placed{}; }

  void retire() {
    for (auto& [id, e] : entries) {
      for (auto& t : e.tracks) {
        if (t && t->done(now)) t.reset();
      }
      if (e.fade && e.fade->done(now)) e.fade.reset();
    }
    ghosts.erase(std::remove_if(ghosts.begin(), ghosts.end(), [&](const Ghost& g) { return g.fade.done(now); }),
                 ghosts.end());
  }

  bool moving() const {
    if (!ghosts.empty()) return true;
    for (const auto& [id, e] : entries) {
      if (e.fade) return true;
      for (const auto& t : e.tracks) {
        if (t) return true;
      }
    }
    return false;
  }

  void update(const Placed& next, const Animation& animation, double at) {
    now = std::max(now, at);
    retire();
    // The old entries point into the old tree's children: keep them alive.
    const Placed old_target = std::move(target);
    target = next;
    std::map<std::string, Entry> fresh;
    live = false;
    if (target.node) index(target, kRoot, "", 0, {0, 0}, std::nullopt, fresh);
    for (auto& item : fresh) {
      const std::string& id = item.first;
      Entry& e = item.second;
      const auto old = entries.find(id);
      if (old == entries.end()) {
        const bool outermost = !e.parent.empty() && entries.count(e.parent) != 0;
        const std::optional<Animation> fade = fade_of(e.transition, e.own ? *e.own : animation);
        if (has_tree && outermost && fade) {
          double from = 0;
          const auto g = std::find_if(ghosts.begin(), ghosts.end(), [&](const Ghost& x) { return x.id == id; });
          if (g != ghosts.end()) {
            from = std::clamp(g->fade.at(now)[0], 0.0, 1.0) * g->tree.alpha;
            ghosts.erase(g);
          }
          e.fade = fade_track(from, 1, *fade, now);
        }
        continue;
      }
      Entry& o = old->second;
      e.fade = o.fade;
      const Animation& a = e.own ? *e.own : animation;
      for (int ch = 0; ch < kChannels; ++ch) {
        const std::optional<Values>& was = o.target[ch];
        const std::optional<Values>& now_is = e.target[ch];
        if (!was || !now_is || was->size() != now_is->size()) continue;
        if (*was == *now_is) {
          e.tracks[ch] = o.tracks[ch];
          continue;
        }
        if (!a.animates() || !finite_all(*now_is)) continue;
        const Values from = current(o, ch);
        const Values v = o.tracks[ch] ? o.tracks[ch]->speed(now) : Values(from.size(), 0.0);
        if (!finite_all(from) || !finite_all(v)) continue;
        e.tracks[ch] = Track{from, *now_is, v, now, a};
      }
    }
    // Removed nodes whose parent stays fade out where they were; an inner
    // node goes with its removed parent.
    std::vector<Ghost> added;
    for (auto& [id, o] : entries) {
      if (fresh.count(id) || !fresh.count(o.parent) || !o.placed) continue;
      const std::optional<Animation> fade = fade_of(o.transition, o.own ? *o.own : animation);
      if (!fade) continue;
      Ghost g;
      g.id = id;
      g.parent = o.parent;
      g.index = o.index;
      g.parent_origin = origin(o.parent);
      g.tree = build(*o.placed, id, g.parent_origin);
      g.fade = fade_track(1, 0, *fade, now);
      added.push_back(std::move(g));
    }
    for (Ghost& g : added) ghosts.push_back(std::move(g));
    // Ghosts of a parent that is gone go with it.
    ghosts.erase(std::remove_if(ghosts.begin(), ghosts.end(), [&](const Ghost& g) { return !fresh.count(g.parent); }),
                 ghosts.end());
    entries = std::move(fresh);
    has_tree = target.node != nullptr;
    rebuild_shown();
  }
};

void ViewState::retain(const std::set<std::string>& ids) {
  for (auto it = values_.begin(); it != values_.end();) {
    if (ids.count(it->first)) ++it;
    else it = values_.erase(it);
  }
}

Surface::Surface() : presentation_(std::make_unique<Presentation>()) {}
Surface::~Surface() = default;
Surface::Surface(Surface&&) noexcept = default;
Surface& Surface::operator=(Surface&&) noexcept = default;

void collect_scrolls(const Placed& pl, std::map<std::string, Point>& out) {
  if (pl.node && pl.node->kind == K::scroll && !pl.node->id.empty()) out[pl.node->id] = pl.offset;
  for (const Placed& c : pl.children) collect_scrolls(c, out);
}

void Surface::relayout() {
  placed_ = place_scrolled(root_, {0, 0, size_.width, size_.height}, &offsets_);
  std::map<std::string, Point> kept;
  if (placed_.node) collect_scrolls(placed_, kept);
  offsets_ = std::move(kept);  // a scroll view gone from the tree loses its offset
}

void Surface::set_root(View root, Size size, Animation animation, double now) {
  root_ = std::move(root);
  size_ = size;
  relayout();
  presentation_->update(placed_, animation, now);
  // Presses, hover and view state go with the nodes that had their ids.
  std::set<std::string> ids;
  walk(root_, [&](const Node& n) {
    if (!n.id.empty()) ids.insert(n.id);
  });
  if (pressed_ && !ids.count(*pressed_)) pressed_.reset();
  state_.retain(ids);
  if (pointer_) pointer_moved(*pointer_);
  else hovered_.reset();
  std::vector<std::function<void()>> notes;
  sync_fields(notes);
  if (selection_) {
    const Placed* t = selection_placed();
    if (!t || t->node->text.string() != selection_->text) selection_.reset();
  }
  // The owner hears of focus changes last: it may give a new tree.
  for (auto& note : notes) note();
}

bool Surface::scroll_wheel(Point p, double dx, double dy, bool shift) {
  if (!placed_.node) return false;
  dx = std::isfinite(dx) ? dx : 0;
  dy = std::isfinite(dy) ? dy : 0;
  if (shift && dx == 0) std::swap(dx, dy);
  // The innermost scroll view under the point that scrolls along the wheel.
  const Node* target = scroll_target(p, dx != 0, dy != 0);
  if (!target) return false;
  const std::string id = target->id;
  const Point before = scroll_offset(id);
  offsets_[id] = {before.x + (target->scrolls_x ? dx : 0), before.y + (target->scrolls_y ? dy : 0)};
  relayout();
  const Point after = scroll_offset(id);
  if (after == before) return false;
  // Scrolling is not animated: what is shown follows at once.
  presentation_->update(placed_, {}, presentation_->now);
  notify_changed();
  return true;
}

const Placed& Surface::presented() const { return presentation_->shown; }

void Surface::tick(double now) {
  Presentation& p = *presentation_;
  if (now <= p.now && !p.moving()) return;
  p.now = std::max(p.now, now);
  p.retire();
  p.rebuild_shown();
}

bool Surface::animating() const { return presentation_->moving(); }

bool Surface::live() const { return presentation_->live; }

void Surface::render(Canvas& canvas) const { (void)render_layer(canvas, RenderLayer::all); }

bool Surface::render_layer(Canvas& canvas, RenderLayer layer) const {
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
  return render_with(canvas, presented(), pressed_, &ctx, layer);
}

}  // namespace talvex::viewkit
