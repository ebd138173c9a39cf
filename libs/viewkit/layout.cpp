// Layout: the size a node asks for under a proposal, and where each node of
// a tree goes in a frame.

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>

#include "viewkit/view.h"
#include "viewkit/view_internal.h"

namespace talvex::viewkit {
namespace {

using K = Node::Kind;

std::optional<double> shrink(std::optional<double> p, double by) {
  if (!p) return p;
  return std::max(0.0, *p - by);
}

const Node& content(const Node& n) { return *n.children.front(); }

bool is_spacer(const Node& n) { return n.kind == K::spacer; }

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

}  // namespace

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

// The scroll offsets a surface keeps, passed down a placement.
using Offsets = std::map<std::string, Point>;

Placed place_node(const View& v, Rect r, const Offsets* offsets);

Placed place_in(const View& v, Rect outer, Alignment a, const Offsets* offsets) {
  const Size s = fit(*v, {outer.width, outer.height});
  return place_node(v, {outer.x + align_offset(outer.width, s.width, a.h),
                        outer.y + align_offset(outer.height, s.height, a.v), s.width, s.height}, offsets);
}

Placed place_node(const View& v, Rect r, const Offsets* offsets) {
  const Node& n = *v;
  Placed out;
  out.node = v;
  out.frame = r;
  switch (n.kind) {
    case K::padding: {
      const Edges& e = n.edges;
      out.children.push_back(place_node(n.children.front(), {r.x + e.leading, r.y + e.top,
                                                     std::max(0.0, r.width - e.leading - e.trailing),
                                                     std::max(0.0, r.height - e.top - e.bottom)}, offsets));
      break;
    }
    case K::frame:
      out.children.push_back(place_in(n.children.front(), r, n.frame.alignment, offsets));
      break;
    case K::background:
    case K::overlay:
      out.children.push_back(place_node(n.children.front(), r, offsets));
      for (std::size_t i = 1; i < n.children.size(); ++i) out.children.push_back(place_in(n.children[i], r, n.alignment, offsets));
      break;
    case K::opacity:
    case K::clip:
    case K::button:
      out.children.push_back(place_node(n.children.front(), r, offsets));
      break;
    case K::scroll: {
      const Proposal inner = scroll_content_proposal(n, {r.width, r.height});
      const Size c = fit(content(n), inner);
      const Size laid{n.scrolls_x ? c.width : r.width, n.scrolls_y ? c.height : r.height};
      Point off;
      if (offsets && !n.id.empty()) {
        if (auto it = offsets->find(n.id); it != offsets->end()) off = it->second;
      }
      off.x = n.scrolls_x ? std::clamp(finite(off.x), 0.0, std::max(0.0, laid.width - r.width)) : 0;
      off.y = n.scrolls_y ? std::clamp(finite(off.y), 0.0, std::max(0.0, laid.height - r.height)) : 0;
      out.content = laid;
      out.offset = off;
      out.children.push_back(place_node(n.children.front(), {r.x - off.x, r.y - off.y, laid.width, laid.height}, offsets));
      break;
    }
    case K::zstack:
      for (const View& c : n.children) out.children.push_back(place_in(c, r, n.alignment, offsets));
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
        out.children.push_back(place_node(n.children[i], cr, offsets));
      }
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace

Size fitting_size(const View& v, Proposal p) {
  LayoutPass pass;
  return v ? fit(*v, p) : Size{};
}

Placed place(const View& root, Rect frame) { return place_scrolled(root, frame, nullptr); }

Placed place_scrolled(const View& root, Rect frame, const std::map<std::string, Point>* offsets) {
  LayoutPass pass;
  return root ? place_node(root, frame, offsets) : Placed{};
}

}  // namespace talvex::viewkit
