#include "overlay/recheck.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "common/numeric.h"
#include "overlay/capture.h"
#include "platform/ax_elements.h"
#include "platform/clock.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;

std::optional<Point> point_of(const json& v) {
  if (!v.is_object()) return std::nullopt;
  const auto x = v.find("x");
  const auto y = v.find("y");
  if (x == v.end() || y == v.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return Point{x->get<double>(), y->get<double>()};
}

std::optional<Point> member_point(const json& mark, const char* key) {
  const auto it = mark.find(key);
  return it == mark.end() ? std::nullopt : point_of(*it);
}

// All four as numbers, from the object or the [x, y, width, height] form.
std::optional<Rect> rect_of(const json& v) {
  double out[4];
  if (v.is_object()) {
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const auto it = v.find(keys[i]);
      if (it == v.end() || !it->is_number()) return std::nullopt;
      out[i] = it->get<double>();
    }
  } else if (v.is_array() && v.size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!v[i].is_number()) return std::nullopt;
      out[i] = v[i].get<double>();
    }
  } else {
    return std::nullopt;
  }
  return Rect{out[0], out[1], out[2], out[3]};
}

Point centre(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
Rect square(Point p, double side) { return {p.x - side / 2, p.y - side / 2, side, side}; }

std::string text_member(const json& mark, const char* key) {
  const auto it = mark.find(key);
  return it != mark.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unicode white space trimmed from both ends.
std::string trim_white(const std::string& text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  std::int32_t begin = 0;
  std::int32_t end = u.length();
  while (begin < end && u_isUWhiteSpace(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
  while (end > begin) {
    const std::int32_t before = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(before))) break;
    end = before;
  }
  std::string out;
  u.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

std::optional<std::string> label_of(const json& mark) {
  const auto it = mark.find("label");
  if (it == mark.end() || !it->is_string()) return std::nullopt;
  std::string trimmed = trim_white(it->get<std::string>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<UChar32> code_points(std::string_view text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::vector<UChar32> out;
  for (std::int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) out.push_back(u.char32At(i));
  return out;
}

// What one probe point found.
struct Fate {
  enum Kind { Same, Moved, Covered, Gone } kind = Same;
  Point offset;
  std::optional<WindowFact> window;  // the capture's window under the probe
  std::optional<std::string> covered_by;
};

struct Context {
  const CaptureScene& scene;
  const WindowList& current;
  SceneSource& source;
  std::map<std::uint32_t, std::optional<GrayImage>> recaptured;
  std::int32_t own_pid;
  RecheckOutcome& outcome;
};

Fate fate_of(const Context& ctx, Point p) {
  Fate f;
  const auto w = window_at(ctx.scene.windows, p, ctx.own_pid);
  if (!w) {
    if (const auto n = window_at(ctx.current, p, ctx.own_pid)) {
      f.kind = Fate::Covered;
      f.covered_by = n->owner;
    }
    return f;
  }
  f.window = w;
  const auto s = std::find_if(ctx.current.begin(), ctx.current.end(),
                              [&w](const WindowFact& c) { return c.number == w->number; });
  if (s == ctx.current.end()) {
    f.kind = Fate::Gone;
    return f;
  }
  const double dx = s->bounds.x - w->bounds.x;
  const double dy = s->bounds.y - w->bounds.y;
  const bool same_size =
      std::abs(s->bounds.width - w->bounds.width) <= 1 && std::abs(s->bounds.height - w->bounds.height) <= 1;
  const bool moved = std::abs(dx) > 1 || std::abs(dy) > 1;
  if (same_size && moved) f.offset = {dx, dy};
  const auto n = window_at(ctx.current, {p.x + f.offset.x, p.y + f.offset.y}, ctx.own_pid);
  if (!n || n->number != w->number) {
    f.kind = Fate::Covered;
    if (n) f.covered_by = n->owner;
    return f;
  }
  f.kind = f.offset == Point{0, 0} ? Fate::Same : Fate::Moved;
  return f;
}

// Pixel rectangle [x0, x1) × [y0, y1) of a point rectangle on one screen.
struct PixelRect {
  std::int64_t x0, y0, x1, y1;
  bool holds(std::int64_t k, std::int64_t j) const { return x0 <= k && k < x1 && y0 <= j && j < y1; }
};

// Far enough outside any picture to change nothing, small enough that the
// margins added later cannot overflow.
constexpr double kPixelBound = 4503599627370496.0;  // 2^52

std::optional<std::int64_t> to_pixel(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return numeric::round_to_i64(std::clamp(v, -kPixelBound, kPixelBound));
}

std::optional<PixelRect> map_rect(const Rect& e, const CaptureScreen& s) {
  const double sx = s.image_width / s.frame.width;
  const double sy = s.image_height / s.frame.height;
  const auto x0 = to_pixel((e.x - s.frame.x) * sx);
  const auto y0 = to_pixel((e.y - s.frame.y) * sy);
  const auto x1 = to_pixel((e.x + e.width - s.frame.x) * sx);
  const auto y1 = to_pixel((e.y + e.height - s.frame.y) * sy);
  if (!x0 || !y0 || !x1 || !y1) return std::nullopt;
  return PixelRect{*x0, *y0, std::max(*x1, *x0 + 1), std::max(*y1, *y0 + 1)};
}

std::vector<PixelRect> own_areas(const WindowList& windows, const CaptureScreen& s, std::int32_t own_pid) {
  std::vector<PixelRect> out;
  for (const auto& w : windows) {
    if (w.pid != own_pid || w.layer >= 1000) continue;
    if (auto r = map_rect(w.bounds, s)) out.push_back(*r);
  }
  return out;
}

bool in_any(const std::vector<PixelRect>& areas, std::int64_t k, std::int64_t j) {
  return std::any_of(areas.begin(), areas.end(), [k, j](const PixelRect& r) { return r.holds(k, j); });
}

enum class Verdict { None, Unchanged, Changed };

constexpr std::size_t kEnoughPixels = 24;

Verdict extent_verdict(const Context& ctx, const CaptureScreen& s, const GrayImage& fresh, const Rect& e, Point offset) {
  // A screen without a size, or whose pictures are short, cannot be compared.
  const std::size_t iw = s.image_width;
  const std::size_t ih = s.image_height;
  const bool finite_frame = std::isfinite(s.frame.x) && std::isfinite(s.frame.y) && std::isfinite(s.frame.width) &&
                            std::isfinite(s.frame.height);
  if (!finite_frame || !(s.frame.width > 0) || !(s.frame.height > 0) || iw == 0 || ih == 0 || s.gray.size() < iw * ih ||
      fresh.bytes.size() < iw * ih) {
    return Verdict::None;
  }
  const auto px = map_rect(e, s);
  const auto dxp = to_pixel(offset.x * s.image_width / s.frame.width);
  const auto dyp = to_pixel(offset.y * s.image_height / s.frame.height);
  if (!px || !dxp || !dyp) return Verdict::None;
  const std::int64_t m = std::clamp<std::int64_t>(std::max(px->x1 - px->x0, px->y1 - px->y0), 12, 64);
  const auto old_areas = own_areas(ctx.scene.windows, s, ctx.own_pid);
  const auto new_areas = own_areas(ctx.current, s, ctx.own_pid);
  const auto W = static_cast<std::int64_t>(iw);
  const auto H = static_cast<std::int64_t>(ih);
  std::size_t inside = 0, inside_diff = 0, around = 0, around_diff = 0;
  for (std::int64_t j = std::max<std::int64_t>(px->y0 - m, 0); j < std::min(px->y1 + m, H); ++j) {
    for (std::int64_t k = std::max<std::int64_t>(px->x0 - m, 0); k < std::min(px->x1 + m, W); ++k) {
      const std::int64_t nk = k + *dxp;
      const std::int64_t nj = j + *dyp;
      if (nk < 0 || nj < 0 || nk >= W || nj >= H) continue;
      if (in_any(old_areas, k, j) || in_any(new_areas, nk, nj)) continue;
      const int before = s.gray[static_cast<std::size_t>(j * W + k)];
      const int after = fresh.bytes[static_cast<std::size_t>(nj * W + nk)];
      const bool different = std::abs(before - after) > 40;
      if (px->holds(k, j)) {
        ++inside;
        inside_diff += different;
      } else {
        ++around;
        around_diff += different;
      }
    }
  }
  const bool around_changed = static_cast<double>(around_diff) > 0.06 * static_cast<double>(around);
  if (inside < kEnoughPixels) {
    if (around < kEnoughPixels) return Verdict::None;
    return around_changed ? Verdict::Changed : Verdict::Unchanged;
  }
  const bool inside_changed = static_cast<double>(inside_diff) > 0.04 * static_cast<double>(inside);
  return inside_changed && (around < kEnoughPixels || around_changed) ? Verdict::Changed : Verdict::Unchanged;
}

// True when the content under the anchor's extents changed since the capture.
bool content_changed(Context& ctx, const MarkAnchor& anchor, Point offset) {
  for (const auto& e : anchor.extents) {
    const Point c = centre(e);
    const auto screen = std::find_if(ctx.scene.screens.begin(), ctx.scene.screens.end(),
                                     [&c](const CaptureScreen& s) { return s.frame.contains(c); });
    if (screen == ctx.scene.screens.end()) continue;
    auto cached = ctx.recaptured.find(screen->display_id);
    if (cached == ctx.recaptured.end()) {
      cached = ctx.recaptured.emplace(screen->display_id, ctx.source.recapture_screen(*screen)).first;
    }
    const auto& fresh = cached->second;
    if (!fresh || fresh->width != screen->image_width || fresh->height != screen->image_height) return false;
    if (extent_verdict(ctx, *screen, *fresh, e, offset) == Verdict::Changed) return true;
  }
  return false;
}

// The best candidate for the label in the mark's application, if any.
std::optional<ElementCandidate> find_by_label(Context& ctx, const MarkAnchor& anchor, std::int32_t pid,
                                              const std::string& label) {
  std::optional<ElementCandidate> best;
  double best_distance = 0;
  for (const auto& c : ctx.source.ax_walk(pid, label)) {
    if (!(c.width >= 4 && c.width <= 800 && c.height >= 4 && c.height <= 400)) continue;
    const Point cc{c.x + c.width / 2, c.y + c.height / 2};
    const auto over = window_at(ctx.current, cc, ctx.own_pid);
    if (!over || over->pid != pid) continue;
    const double distance = std::hypot(cc.x - anchor.center.x, cc.y - anchor.center.y);
    if (!best || c.rank < best->rank || (c.rank == best->rank && distance < best_distance)) {
      best = c;
      best_distance = distance;
    }
  }
  return best;
}

bool check_mark(Context& ctx, json& mark) {
  const auto anchor = anchor_of_mark(mark);
  if (!anchor) return true;
  std::vector<Fate> fates;
  fates.reserve(anchor->probes.size());
  for (const auto& p : anchor->probes) fates.push_back(fate_of(ctx, p));

  auto window = window_at(ctx.scene.windows, anchor->center, ctx.own_pid);
  for (std::size_t i = 0; !window && i < anchor->probes.size(); ++i) {
    window = window_at(ctx.scene.windows, anchor->probes[i], ctx.own_pid);
  }
  const std::optional<std::string> window_app = window ? std::optional<std::string>(window->owner) : std::nullopt;

  std::optional<std::string> reason;
  std::optional<std::string> app;
  std::optional<std::string> covered_by;
  const auto lost = std::find_if(fates.begin(), fates.end(),
                                 [](const Fate& f) { return f.kind == Fate::Covered || f.kind == Fate::Gone; });
  const Point first = fates.empty() ? Point{} : fates.front().offset;
  if (lost != fates.end()) {
    reason = lost->kind == Fate::Covered ? "covered" : "gone";
    if (lost->window) app = lost->window->owner;
    if (lost->kind == Fate::Covered) covered_by = lost->covered_by;
  } else if (std::any_of(fates.begin(), fates.end(), [&first](const Fate& f) {
               return std::abs(f.offset.x - first.x) > 1 || std::abs(f.offset.y - first.y) > 1;
             })) {
    reason = "changed";
    app = window_app;
  } else if (content_changed(ctx, *anchor, first)) {
    reason = "changed";
    app = window_app;
  } else {
    if (first == Point{0, 0}) return true;
    shift_mark(mark, first.x, first.y);
    ctx.outcome.moved.push_back({text_member(mark, "id"), label_of(mark), "window"});
    return true;
  }

  const auto label = label_of(mark);
  if (label && window) {
    if (const auto found = find_by_label(ctx, *anchor, window->pid, *label)) {
      const Point cc{found->x + found->width / 2, found->y + found->height / 2};
      shift_mark(mark, cc.x - anchor->center.x, cc.y - anchor->center.y);
      if (anchor->rect_based) mark["rect"] = rect_to_json({found->x, found->y, found->width, found->height});
      ctx.outcome.moved.push_back({text_member(mark, "id"), label, "label"});
      return true;
    }
  }
  ctx.outcome.skipped.push_back({text_member(mark, "id"), label, *reason, app, covered_by});
  return false;
}

void shift_point(json& v, double dx, double dy) {
  if (v.is_object()) {
    const auto x = v.find("x");
    const auto y = v.find("y");
    if (x == v.end() || y == v.end() || !x->is_number() || !y->is_number()) return;
    const double nx = x->get<double>() + dx;
    const double ny = y->get<double>() + dy;
    *x = std::isfinite(nx) ? json(nx) : json();
    *y = std::isfinite(ny) ? json(ny) : json();
  } else if (v.is_array() && v.size() == 4 && v[0].is_number() && v[1].is_number()) {
    // A rect in its array form moves as the object form does.
    const double nx = v[0].get<double>() + dx;
    const double ny = v[1].get<double>() + dy;
    v[0] = std::isfinite(nx) ? json(nx) : json();
    v[1] = std::isfinite(ny) ? json(ny) : json();
  }
}

std::optional<std::uint8_t> best_rank(const std::string& label, const platform::AxAttributes& a) {
  std::optional<std::uint8_t> rank;
  for (const auto* text : {&a.title, &a.description, &a.value}) {
    if (!*text) continue;
    if (const auto r = label_match_rank(label, **text); r && (!rank || *r <= *rank)) rank = r;
  }
  return rank;
}

}  // namespace

std::optional<MarkAnchor> anchor_of_mark(const json& mark) {
  if (!mark.is_object()) return std::nullopt;
  const std::string kind = text_member(mark, "kind");
  MarkAnchor a;
  if (kind == "step" || kind == "text" || kind == "point" || kind == "check" || kind == "cross" || kind == "label" ||
      kind == "arrow") {
    const auto p = member_point(mark, kind == "arrow" ? "to" : "at");
    if (!p) return std::nullopt;
    a.probes = {*p};
    a.extents = {square(*p, 48)};
    a.center = *p;
    return a;
  }
  if (kind == "ring" || kind == "frame" || kind == "target" || kind == "spotlight") {
    const auto it = mark.find("rect");
    if (it == mark.end()) return std::nullopt;
    const auto r = rect_of(*it);
    if (!r) return std::nullopt;
    a.probes = {centre(*r)};
    a.extents = {*r};
    a.center = centre(*r);
    a.rect_based = true;
    return a;
  }
  if (kind == "line" || kind == "shape") {
    const auto it = mark.find("points");
    if (it == mark.end() || !it->is_array()) return std::nullopt;
    std::vector<Point> points;
    for (const auto& item : *it) {
      if (auto p = point_of(item)) points.push_back(*p);
    }
    if (points.empty()) return std::nullopt;
    const std::size_t step = (points.size() + 5) / 6;
    Point sum;
    for (const auto& p : points) {
      sum.x += p.x;
      sum.y += p.y;
    }
    for (std::size_t i = 0; i < points.size(); i += step) {
      a.probes.push_back(points[i]);
      a.extents.push_back(square(points[i], 32));
    }
    const auto n = static_cast<double>(points.size());
    a.center = {sum.x / n, sum.y / n};
    return a;
  }
  if (kind == "strike" || kind == "underline") {
    const auto from = member_point(mark, "from");
    const auto to = member_point(mark, "to");
    if (!from || !to) return std::nullopt;
    a.probes = {*from, *to};
    a.extents = {{std::min(from->x, to->x) - 16, std::min(from->y, to->y) - 16, std::abs(to->x - from->x) + 32,
                  std::abs(to->y - from->y) + 32}};
    a.center = {(from->x + to->x) / 2, (from->y + to->y) / 2};
    return a;
  }
  return std::nullopt;
}

RecheckOutcome recheck_batch(json& batch, const CaptureScene& scene, const WindowList& current,
                             std::uint64_t agent_actions, std::int32_t own_pid, SceneSource& source) {
  RecheckOutcome outcome;
  if (!batch.is_object()) return outcome;
  const auto marks = batch.find("marks");
  if (marks == batch.end() || !marks->is_array()) return outcome;
  if (std::none_of(marks->begin(), marks->end(), [](const json& m) { return anchor_of_mark(m).has_value(); })) {
    return outcome;
  }
  const InputCounters counters = source.input_counters();
  const std::uint64_t agent_inputs = source.agent_input_count();
  const auto& then = scene.counters;
  if (counters.left_mouse_down != then.left_mouse_down || counters.right_mouse_down != then.right_mouse_down ||
      counters.other_mouse_down != then.other_mouse_down) {
    outcome.because.emplace_back("click");
  }
  if (counters.key_down != then.key_down) outcome.because.emplace_back("key");
  if (counters.scroll_wheel != then.scroll_wheel) outcome.because.emplace_back("scroll");
  if (agent_inputs != scene.agent_input_count) outcome.because.emplace_back("talvex-input");
  if (agent_actions != 0) outcome.because.emplace_back("agent-action");
  if (window_signature(scene.windows, own_pid) != window_signature(current, own_pid)) {
    outcome.because.emplace_back("windows");
  }
  if (outcome.because.empty()) return outcome;
  outcome.checked = true;
  Context ctx{scene, current, source, {}, own_pid, outcome};
  json kept = json::array();
  for (auto& mark : *marks) {
    if (check_mark(ctx, mark)) kept.push_back(std::move(mark));
  }
  *marks = std::move(kept);
  return outcome;
}

void shift_mark(json& mark, double dx, double dy) {
  if (!mark.is_object()) return;
  for (const char* key : {"at", "from", "to", "rect"}) {
    if (const auto it = mark.find(key); it != mark.end()) shift_point(*it, dx, dy);
  }
  if (const auto it = mark.find("points"); it != mark.end() && it->is_array()) {
    for (auto& p : *it) {
      if (p.is_object()) shift_point(p, dx, dy);
    }
  }
}

void snap_marks_to_elements(json& batch, platform::AxElements& elements, std::int32_t own_pid) {
  if (!batch.is_object()) return;
  const auto marks = batch.find("marks");
  if (marks == batch.end() || !marks->is_array()) return;
  bool asked_trust = false;
  for (auto& mark : *marks) {
    const std::string kind = mark.is_object() ? text_member(mark, "kind") : std::string();
    if (kind != "target" && kind != "ring") continue;
    const auto rect_it = mark.find("rect");
    if (rect_it == mark.end()) continue;
    const auto r = rect_of(*rect_it);
    if (!r) continue;
    if (!asked_trust) {
      if (!elements.is_trusted()) return;
      asked_trust = true;
    }
    const Point c = centre(*r);
    platform::AxElementRef e;
    if (auto wide = elements.system_wide(kAxRequestTimeout)) e = wide->element_at(c.x, c.y);
    if (!e || e->pid() == own_pid) {
      const std::int32_t front = elements.frontmost_pid();
      if (front == own_pid) continue;
      auto app = elements.application(front, kAxRequestTimeout);
      e = app ? app->element_at(c.x, c.y) : nullptr;
      if (!e) continue;
    }
    const auto [position, size] = e->position_and_size();
    if (!position || !size) continue;
    const double x = position->a, y = position->b, w = size->a, h = size->b;
    if (!(w >= 6 && w <= 640 && h >= 6 && h <= 240 && r->width > 0 && r->height > 0)) continue;
    const double rw = w / r->width;
    const double rh = h / r->height;
    if (!(rw >= 0.45 && rw <= 2.2 && rh >= 0.45 && rh <= 2.2)) continue;
    if (!(std::abs(c.x - (x + w / 2)) <= std::max(r->width / 2, 12.0))) continue;
    if (!(std::abs(c.y - (y + h / 2)) <= std::max(r->height / 2, 10.0))) continue;
    mark["rect"] = rect_to_json({x, y, w, h});
  }
}

std::string normalize_label(std::string_view text) {
  const auto points = code_points(text);
  icu::UnicodeString joined;
  bool pending_space = false;
  for (const UChar32 c : points) {
    if (u_isUWhiteSpace(c)) {
      pending_space = !joined.isEmpty();
      continue;
    }
    if (pending_space) joined.append(static_cast<UChar32>(' '));
    pending_space = false;
    joined.append(c);
  }
  std::int32_t begin = 0;
  std::int32_t end = joined.length();
  while (begin < end && !letter_or_digit(joined.char32At(begin))) begin = joined.moveIndex32(begin, 1);
  while (end > begin) {
    const std::int32_t before = joined.moveIndex32(end, -1);
    if (letter_or_digit(joined.char32At(before))) break;
    end = before;
  }
  icu::UnicodeString kept(joined, begin, end - begin);
  kept.toLower(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::optional<std::uint8_t> label_match_rank(std::string_view label, std::string_view text) {
  const std::string t = normalize_label(text);
  if (label.empty() || t.empty()) return std::nullopt;
  if (label == t) return 0;
  const auto l = code_points(label);
  if (l.size() >= 2 && l.size() <= 4 &&
      std::all_of(l.begin(), l.end(), [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0; })) {
    std::vector<UChar32> initials;
    bool word_start = true;
    for (const UChar32 c : code_points(t)) {
      if (c == ' ') {
        word_start = true;
        continue;
      }
      if (word_start) initials.push_back(c);
      word_start = false;
    }
    if (initials == l) return 2;
  }
  if (l.size() <= 2) return std::nullopt;
  if (t.starts_with(label)) return 1;
  if (t.find(label) != std::string::npos) return 2;
  return std::nullopt;
}

std::vector<ElementCandidate> overlay_ax_walk(platform::AxElements& elements, platform::Clock& clock, std::int32_t pid,
                                              const std::string& label) {
  std::vector<ElementCandidate> out;
  const std::string l = normalize_label(label);
  if (l.empty() || !elements.is_trusted() || pid <= 0) return out;
  const auto app = elements.application(pid, kAxRequestTimeout);
  if (!app) return out;
  const auto start = clock.uptime();
  std::deque<std::pair<platform::AxElementRef, std::size_t>> queue;
  if (auto windows = app->windows()) {
    for (auto& w : *windows) queue.emplace_back(std::move(w), 0);
  }
  std::size_t examined = 0;
  while (!queue.empty()) {
    auto [element, depth] = std::move(queue.front());
    queue.pop_front();
    if (examined >= kAxWalkElementLimit || clock.uptime() - start > kAxWalkTimeLimit) break;
    ++examined;
    if (!element) continue;
    auto a = element->attributes();
    if (!a) continue;
    if (const auto rank = best_rank(l, *a); rank && a->position && a->size) {
      out.push_back({a->position->a, a->position->b, a->size->a, a->size->b, *rank});
    }
    if (depth < kAxWalkDepthLimit && a->children) {
      for (auto& c : *a->children) queue.emplace_back(std::move(c), depth + 1);
    }
  }
  return out;
}

std::optional<GrayImage> recapture_screen(const CaptureParts& parts, bool privacy, const CaptureScreen& screen) {
  if (privacy || !parts.displays || !parts.picture) return std::nullopt;
  const auto displays = parts.displays();
  if (!displays.ok()) return std::nullopt;
  const auto d = std::find_if(displays->begin(), displays->end(),
                              [&screen](const OverlayDisplay& o) { return o.id == screen.display_id; });
  if (d == displays->end() || !(d->frame == screen.frame)) return std::nullopt;
  auto picture = parts.picture(screen.display_id);
  if (!picture.ok()) return std::nullopt;
  const auto scaled = resize_triangle(*picture, screen.image_width, screen.image_height);
  return GrayImage{screen.image_width, screen.image_height, rgba_to_gray(scaled.pixels)};
}

LiveSceneSource::LiveSceneSource(std::shared_ptr<const CaptureParts> capture, std::function<bool()> privacy,
                                 std::shared_ptr<platform::AxElements> elements, std::shared_ptr<platform::Clock> clock)
    : capture_(std::move(capture)),
      privacy_(std::move(privacy)),
      elements_(std::move(elements)),
      clock_(std::move(clock)) {}

InputCounters LiveSceneSource::input_counters() { return capture_->counters ? capture_->counters() : InputCounters{}; }
std::uint64_t LiveSceneSource::agent_input_count() { return capture_->agent_inputs ? capture_->agent_inputs() : 0; }
WindowList LiveSceneSource::windows() { return capture_->windows ? capture_->windows() : WindowList{}; }
std::optional<GrayImage> LiveSceneSource::recapture_screen(const CaptureScreen& screen) {
  return overlay::recapture_screen(*capture_, privacy_ && privacy_(), screen);
}
std::vector<ElementCandidate> LiveSceneSource::ax_walk(std::int32_t pid, const std::string& label) {
  return overlay_ax_walk(*elements_, *clock_, pid, label);
}

}  // namespace talvex::overlay
