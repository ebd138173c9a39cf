#include "viewkit/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <optional>

namespace talvex::viewkit {
namespace {

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0; }
Point finite_or_zero(Point p) { return {finite_or_zero(p.x), finite_or_zero(p.y)}; }
double unit(double v) { return std::clamp(finite_or_zero(v), 0.0, 1.0); }

// The box from (x1, y1) to (x2, y2) of the current space, as the smallest
// box of device space that holds it.
struct DeviceBox {
  double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
};
DeviceBox device_box(cairo_t* cr, double x1, double y1, double x2, double y2) {
  double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
  DeviceBox b;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr, &xs[i], &ys[i]);
    b.lo_x = std::min(b.lo_x, xs[i]), b.hi_x = std::max(b.hi_x, xs[i]);
    b.lo_y = std::min(b.lo_y, ys[i]), b.hi_y = std::max(b.hi_y, ys[i]);
  }
  return b;
}

cairo_surface_t* as_surface(void* s) { return static_cast<cairo_surface_t*>(s); }

void append(cairo_t* cr, const Path& path) {
  cairo_new_path(cr);
  for (const auto& e : path.elements()) {
    switch (e.op) {
      case Path::Op::move: cairo_move_to(cr, e.p[0].x, e.p[0].y); break;
      case Path::Op::line: cairo_line_to(cr, e.p[0].x, e.p[0].y); break;
      case Path::Op::cubic:
        cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
        break;
      case Path::Op::close: cairo_close_path(cr); break;
    }
  }
}

void set_source(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha));
}

// Separable Gaussian blur of an A8 surface in place.
void blur_a8(cairo_surface_t* surface, double sigma) {
  if (!(sigma > 0.05)) return;
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int r = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
  std::vector<float> kernel(2 * r + 1);
  float sum = 0;
  for (int i = -r; i <= r; ++i) sum += kernel[i + r] = std::exp(-(i * i) / (2 * sigma * sigma));
  for (auto& k : kernel) k /= sum;
  // Each output sums its taps in the same order as a direct loop would,
  // with the rows padded by zeros (a zero tap leaves a sum as it was), so
  // the loops run without tests and over whole rows.
  const int padded = w + 2 * r;
  std::vector<float> row(static_cast<size_t>(padded), 0.0f), b(static_cast<size_t>(w) * h), acc(w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) row[r + x] = data[y * stride + x];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int i = 0; i <= 2 * r; ++i) {
      const float k = kernel[i];
      const float* in = row.data() + i;
      for (int x = 0; x < w; ++x) acc[x] += k * in[x];
    }
    std::copy(acc.begin(), acc.end(), b.begin() + static_cast<std::ptrdiff_t>(y) * w);
  }
  for (int y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int i = -r; i <= r; ++i) {
      const int yy = y + i;
      if (yy < 0 || yy >= h) continue;
      const float k = kernel[i + r];
      const float* in = b.data() + static_cast<std::ptrdiff_t>(yy) * w;
      for (int x = 0; x < w; ++x) acc[x] += k * in[x];
    }
    for (int x = 0; x < w; ++x) data[y * stride + x] = static_cast<unsigned char>(std::clamp(std::lround(acc[x]), 0L, 255L));
  }
  cairo_surface_mark_dirty(surface);
}

// Surfaces under keys of numbers, the most recently used first; the
// least recently used goes when the store is full.
struct SurfaceStore {
  struct Entry {
    std::vector<double> key;
    cairo_surface_t* surface = nullptr;
    std::size_t hash = 0;
  };
  // Equal keys hash alike (a zero of either sign as zero), so a lookup
  // compares whole keys only where the hashes agree.
  static std::size_t hash_of(const std::vector<double>& key) {
    std::uint64_t h = key.size();
    for (double v : key) {
      if (v == 0) v = 0;
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      h ^= bits + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return static_cast<std::size_t>(h);
  }
  std::size_t capacity;
  std::list<Entry> entries;

  explicit SurfaceStore(std::size_t n) : capacity(std::max<std::size_t>(1, n)) {}
  ~SurfaceStore() {
    for (Entry& e : entries) cairo_surface_destroy(e.surface);
  }
  SurfaceStore(const SurfaceStore&) = delete;
  SurfaceStore& operator=(const SurfaceStore&) = delete;

  // Owned by the store; valid until the next `put`.
  cairo_surface_t* find(const std::vector<double>& key) {
    const std::size_t hash = hash_of(key);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->hash != hash || it->key != key) continue;
      entries.splice(entries.begin(), entries, it);
      return entries.front().surface;
    }
    return nullptr;
  }
  // Takes the surface.
  void put(std::vector<double> key, cairo_surface_t* surface) {
    const std::size_t hash = hash_of(key);
    entries.push_front({std::move(key), surface, hash});
    while (entries.size() > capacity) {
      cairo_surface_destroy(entries.back().surface);
      entries.pop_back();
    }
  }
};

// A path as it lies in a device space, for a key.
void append_key(std::vector<double>& key, const Path& path, const cairo_matrix_t& m) {
  for (const auto& e : path.elements()) {
    key.push_back(static_cast<double>(e.op));
    const int n = e.op == Path::Op::cubic ? 3 : e.op == Path::Op::close ? 0 : 1;
    for (int i = 0; i < n; ++i) {
      double x = e.p[i].x, y = e.p[i].y;
      cairo_matrix_transform_point(&m, &x, &y);
      key.push_back(x);
      key.push_back(y);
    }
  }
}

}  // namespace

struct PictureCache::Impl : SurfaceStore {
  using SurfaceStore::SurfaceStore;
  std::size_t drawn = 0;
};
PictureCache::PictureCache(std::size_t capacity) : impl_(std::make_unique<Impl>(capacity)) {}
PictureCache::~PictureCache() = default;
std::size_t PictureCache::size() const { return impl_->entries.size(); }
std::size_t PictureCache::drawn() const { return impl_->drawn; }

Affine Affine::rotate(double radians) {
  const double c = std::cos(radians), s = std::sin(radians);
  return {c, s, -s, c, 0, 0};
}

Affine Affine::after(const Affine& f) const {
  return {xx * f.xx + xy * f.yx, yx * f.xx + yy * f.yx, xx * f.xy + xy * f.yy,
          yx * f.xy + yy * f.yy, xx * f.x0 + xy * f.y0 + x0, yx * f.x0 + yy * f.y0 + y0};
}

Path& Path::move_to(Point p) {
  current_ = finite_or_zero(p);
  elements_.push_back({Op::move, {current_, {}, {}}});
  return *this;
}

Path& Path::line_to(Point p) {
  current_ = finite_or_zero(p);
  elements_.push_back({Op::line, {current_, {}, {}}});
  return *this;
}

Path& Path::cubic_to(Point c1, Point c2, Point end) {
  current_ = finite_or_zero(end);
  elements_.push_back({Op::cubic, {finite_or_zero(c1), finite_or_zero(c2), current_}});
  return *this;
}

Path& Path::quad_to(Point q, Point end) {
  q = finite_or_zero(q);
  end = finite_or_zero(end);
  const Point p0 = current_;
  const Point c1{p0.x + 2.0 / 3 * (q.x - p0.x), p0.y + 2.0 / 3 * (q.y - p0.y)};
  const Point c2{end.x + 2.0 / 3 * (q.x - end.x), end.y + 2.0 / 3 * (q.y - end.y)};
  return cubic_to(c1, c2, end);
}

Path& Path::close() {
  elements_.push_back({Op::close, {}});
  return *this;
}

Path& Path::circle(Point c, double r) {
  constexpr double k = 0.5522847498;
  r = std::max(0.0, finite_or_zero(r));
  move_to({c.x + r, c.y});
  cubic_to({c.x + r, c.y + k * r}, {c.x + k * r, c.y + r}, {c.x, c.y + r});
  cubic_to({c.x - k * r, c.y + r}, {c.x - r, c.y + k * r}, {c.x - r, c.y});
  cubic_to({c.x - r, c.y - k * r}, {c.x - k * r, c.y - r}, {c.x, c.y - r});
  cubic_to({c.x + k * r, c.y - r}, {c.x + r, c.y - k * r}, {c.x + r, c.y});
  return close();
}

Path Path::transformed(const Affine& t) const {
  Path out;
  for (auto e : elements_) {
    const int n = e.op == Op::cubic ? 3 : e.op == Op::close ? 0 : 1;
    for (int i = 0; i < n; ++i) e.p[i] = finite_or_zero(t.apply(e.p[i]));
    out.elements_.push_back(e);
  }
  for (auto it = out.elements_.rbegin(); it != out.elements_.rend(); ++it) {
    if (it->op == Op::close) continue;
    out.current_ = it->op == Op::cubic ? it->p[2] : it->p[0];
    break;
  }
  return out;
}

struct Canvas::Impl {
  cairo_t* cr = nullptr;
};

Canvas::Canvas(Image& image) : Canvas(cairo_create(as_surface(image.cairo_surface()))) {
  cairo_scale(impl_->cr, image.scale(), image.scale());
}

Canvas::Canvas(void* cairo_context) : impl_(std::make_unique<Impl>()) {
  impl_->cr = static_cast<cairo_t*>(cairo_context);
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}

Canvas::~Canvas() { cairo_destroy(impl_->cr); }

void* Canvas::cairo_context() const { return impl_->cr; }

void Canvas::save() { cairo_save(impl_->cr); }
void Canvas::restore() { cairo_restore(impl_->cr); }
void Canvas::translate(double x, double y) { cairo_translate(impl_->cr, finite_or_zero(x), finite_or_zero(y)); }

void Canvas::clip(const Path& path, bool antialias) {
  cairo_t* cr = impl_->cr;
  const auto before = cairo_get_antialias(cr);
  cairo_set_antialias(cr, antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  append(cr, path);
  cairo_clip(cr);
  cairo_set_antialias(cr, before);
}

void Canvas::fill(const Path& path, const Color& color) {
  append(impl_->cr, path);
  set_source(impl_->cr, color);
  cairo_fill(impl_->cr);
}

void Canvas::fill(const Path& path, const RadialGradient& g) {
  const Point c = finite_or_zero(g.centre);
  cairo_pattern_t* p = cairo_pattern_create_radial(c.x, c.y, std::max(0.0, finite_or_zero(g.r0)), c.x, c.y,
                                                   std::max(0.0, finite_or_zero(g.r1)));
  for (const auto& s : g.stops)
    cairo_pattern_add_color_stop_rgba(p, unit(s.offset), unit(s.color.red), unit(s.color.green),
                                      unit(s.color.blue), unit(s.color.alpha));
  append(impl_->cr, path);
  cairo_set_source(impl_->cr, p);
  cairo_fill(impl_->cr);
  cairo_pattern_destroy(p);
}

void Canvas::stroke(const Path& path, const Color& color, const StrokeStyle& style) {
  const double width = finite_or_zero(style.width);
  if (width <= 0) return;
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  append(cr, path);
  set_source(cr, color);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, style.cap == StrokeStyle::Cap::round    ? CAIRO_LINE_CAP_ROUND
                         : style.cap == StrokeStyle::Cap::square ? CAIRO_LINE_CAP_SQUARE
                                                                 : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, style.join == StrokeStyle::Join::round   ? CAIRO_LINE_JOIN_ROUND
                          : style.join == StrokeStyle::Join::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                   : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, std::max(1.0, finite_or_zero(style.miter_limit)));
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Canvas::fill_with_shadow(const Path& path, const Color& color, const Shadow& shadow, PictureCache* cache) {
  cairo_t* cr = impl_->cr;
  cairo_surface_t* target = cairo_get_target(cr);
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const double sigma = std::max(0.0, finite_or_zero(shadow.radius)) / 2 * device_scale();
  double dx = finite_or_zero(shadow.dx), dy = finite_or_zero(shadow.dy);
  cairo_user_to_device_distance(cr, &dx, &dy);
  const int pad = static_cast<int>(std::ceil(sigma * 3 + std::abs(dx) + std::abs(dy))) + 1;
  // Only what the clip lets through is needed, in device pixels.
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  const DeviceBox clip = device_box(cr, x1, y1, x2, y2);
  const int bx = std::max(0, static_cast<int>(std::floor(clip.lo_x)));
  const int by = std::max(0, static_cast<int>(std::floor(clip.lo_y)));
  const int bx2 = std::min(cairo_image_surface_get_width(target), static_cast<int>(std::ceil(clip.hi_x)));
  const int by2 = std::min(cairo_image_surface_get_height(target), static_cast<int>(std::ceil(clip.hi_y)));
  if (bx2 <= bx || by2 <= by) {
    fill(path, color);
    return;
  }
  // And only what lies within the blur's reach of the offset shape: the
  // mask is zero beyond it, so the pixels come out the same, from a mask
  // the size of the shape rather than of the whole clip.
  // The box of its points on the device holds the shape (a curve stays
  // within its control points), and costs no pass over its edges.
  DeviceBox shape;  // before the offset
  for (const auto& e : path.elements()) {
    const int n = e.op == Path::Op::cubic ? 3 : e.op == Path::Op::close ? 0 : 1;
    for (int i = 0; i < n; ++i) {
      double x = e.p[i].x, y = e.p[i].y;
      cairo_user_to_device(cr, &x, &y);
      // Far beyond any picture the clip decides.
      x = std::clamp(x, -1e7, 1e7), y = std::clamp(y, -1e7, 1e7);
      shape.lo_x = std::min(shape.lo_x, x), shape.hi_x = std::max(shape.hi_x, x);
      shape.lo_y = std::min(shape.lo_y, y), shape.hi_y = std::max(shape.hi_y, y);
    }
  }
  if (!(shape.hi_x > shape.lo_x) || !(shape.hi_y > shape.lo_y)) {
    fill(path, color);
    return;
  }
  const int ox = std::max(bx - pad, static_cast<int>(std::floor(shape.lo_x + dx)) - pad);
  const int oy = std::max(by - pad, static_cast<int>(std::floor(shape.lo_y + dy)) - pad);
  const int ox2 = std::min(bx2 + pad, static_cast<int>(std::ceil(shape.hi_x + dx)) + pad);
  const int oy2 = std::min(by2 + pad, static_cast<int>(std::ceil(shape.hi_y + dy)) + pad);
  if (ox2 <= ox || oy2 <= oy) {
    fill(path, color);
    return;
  }
  const int w = ox2 - ox;
  const int h = oy2 - oy;

  // The mask holds the shape already offset by the shadow, with room around
  // the clip so the blur sees shape that lies beyond it.
  cairo_matrix_t shifted = m;
  shifted.x0 += dx - ox;
  shifted.y0 += dy - oy;
  std::vector<double> key;
  cairo_surface_t* mask = nullptr;
  if (cache) {
    key = {static_cast<double>(w), static_cast<double>(h), sigma};
    append_key(key, path, shifted);
    mask = cache->impl_->find(key);
  }
  const bool kept = mask != nullptr;
  if (!kept) {
    mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* mc = cairo_create(mask);
    cairo_set_matrix(mc, &shifted);
    cairo_set_fill_rule(mc, CAIRO_FILL_RULE_WINDING);
    append(mc, path);
    cairo_set_source_rgba(mc, 0, 0, 0, 1);
    cairo_fill(mc);
    cairo_destroy(mc);
    blur_a8(mask, sigma);
  }

  cairo_save(cr);
  cairo_identity_matrix(cr);
  set_source(cr, shadow.color);
  cairo_mask_surface(cr, mask, ox, oy);
  cairo_restore(cr);
  if (cache && !kept) {
    cache->impl_->put(std::move(key), mask);
    ++cache->impl_->drawn;
  } else if (!cache) {
    cairo_surface_destroy(mask);
  }
  fill(path, color);
}

// A box of device pixels.
struct PixelBox {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<PixelBox> Canvas::pixel_box(Point origin, Point size) const {
  const DeviceBox box = device_box(impl_->cr, finite_or_zero(origin.x), finite_or_zero(origin.y), finite_or_zero(origin.x + size.x),
                                   finite_or_zero(origin.y + size.y));
  constexpr double kLargest = 4096;
  if (!(box.hi_x > box.lo_x && box.hi_y > box.lo_y && box.hi_x - box.lo_x <= kLargest &&
        box.hi_y - box.lo_y <= kLargest && std::abs(box.lo_x) < 1e6 && std::abs(box.lo_y) < 1e6)) {
    return std::nullopt;
  }
  PixelBox b;
  b.x = static_cast<int>(std::floor(box.lo_x));
  b.y = static_cast<int>(std::floor(box.lo_y));
  b.width = static_cast<int>(std::ceil(box.hi_x)) - b.x;
  b.height = static_cast<int>(std::ceil(box.hi_y)) - b.y;
  return b;
}

void* Canvas::draw_layer(const PixelBox& box, const std::function<void(Canvas&)>& draw) const {
  cairo_matrix_t shifted;
  cairo_get_matrix(impl_->cr, &shifted);
  shifted.x0 -= box.x;
  shifted.y0 -= box.y;
  cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, box.width, box.height);
  {
    Canvas on_layer(cairo_create(layer));
    cairo_set_matrix(on_layer.impl_->cr, &shifted);
    draw(on_layer);
  }
  cairo_surface_flush(layer);
  return layer;
}

void Canvas::paint_layer(void* layer, int x, int y) {
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(layer), x, y);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Canvas::stamp(Point origin, Point size, const std::vector<Point>& offsets,
                   const std::function<void(Canvas&)>& draw) {
  if (offsets.empty()) return;
  cairo_t* cr = impl_->cr;
  // Each offset in device pixels, when it is a whole number of them.
  std::vector<std::pair<int, int>> shifts;
  for (const Point& o : offsets) {
    double dx = finite_or_zero(o.x), dy = finite_or_zero(o.y);
    cairo_user_to_device_distance(cr, &dx, &dy);
    const double rx = std::round(dx), ry = std::round(dy);
    if (std::abs(dx - rx) > 1e-6 || std::abs(dy - ry) > 1e-6 || std::abs(rx) > 1e6 || std::abs(ry) > 1e6) {
      shifts.clear();
      break;
    }
    shifts.emplace_back(static_cast<int>(rx), static_cast<int>(ry));
  }
  // The box on whole device pixels, so the copies keep the pixel grid.
  const std::optional<PixelBox> box = pixel_box(origin, size);
  if (shifts.size() != offsets.size() || !box) {
    for (const Point& o : offsets) {
      save();
      translate(o.x, o.y);
      draw(*this);
      restore();
    }
    return;
  }
  void* layer = draw_layer(*box, draw);
  for (const auto& [dx, dy] : shifts) paint_layer(layer, box->x + dx, box->y + dy);
  cairo_surface_destroy(static_cast<cairo_surface_t*>(layer));
}

void Canvas::draw_cached(PictureCache& cache, const std::vector<double>& key, Point origin, Point size,
                         const std::function<void(Canvas&)>& draw) {
  cairo_matrix_t m;
  cairo_get_matrix(impl_->cr, &m);
  const bool plain = m.xy == 0 && m.yx == 0 && std::isfinite(m.xx) && std::isfinite(m.yy) && std::isfinite(m.x0) &&
                     std::isfinite(m.y0);
  const std::optional<PixelBox> box = plain ? pixel_box(origin, size) : std::nullopt;
  if (!box) {
    save();
    draw(*this);
    restore();
    return;
  }
  // The picture's own space is this one moved onto its box's pixels.
  std::vector<double> full = key;
  full.insert(full.end(), {m.xx, m.yy, m.x0 - box->x, m.y0 - box->y, static_cast<double>(box->width),
                           static_cast<double>(box->height)});
  void* picture = cache.impl_->find(full);
  if (!picture) {
    picture = draw_layer(*box, draw);
    cache.impl_->put(std::move(full), static_cast<cairo_surface_t*>(picture));
    ++cache.impl_->drawn;
  }
  paint_layer(picture, box->x, box->y);
}

double Canvas::device_scale() const {
  cairo_matrix_t m;
  cairo_get_matrix(impl_->cr, &m);
  const double s = std::sqrt(std::abs(m.xx * m.yy - m.xy * m.yx));
  return std::isfinite(s) ? s : 0;
}

bool Canvas::may_show(Point origin, Point size) const {
  double x1, y1, x2, y2;
  cairo_clip_extents(impl_->cr, &x1, &y1, &x2, &y2);
  return origin.x < x2 && origin.x + size.x > x1 && origin.y < y2 && origin.y + size.y > y1;
}

void Canvas::begin_group() { cairo_push_group(impl_->cr); }

void Canvas::end_group(double opacity) {
  cairo_pop_group_to_source(impl_->cr);
  cairo_paint_with_alpha(impl_->cr, unit(opacity));
}

Image::Image(double width, double height, double scale) : scale_(std::isfinite(scale) && scale > 0 ? scale : 1) {
  const int w = std::max(1, static_cast<int>(std::ceil(std::max(0.0, finite_or_zero(width)) * scale_)));
  const int h = std::max(1, static_cast<int>(std::ceil(std::max(0.0, finite_or_zero(height)) * scale_)));
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

Image::~Image() { cairo_surface_destroy(as_surface(surface_)); }

int Image::pixel_width() const { return cairo_image_surface_get_width(as_surface(surface_)); }
int Image::pixel_height() const { return cairo_image_surface_get_height(as_surface(surface_)); }

Image::Rgba Image::pixel(int x, int y) const {
  auto* s = as_surface(surface_);
  if (x < 0 || y < 0 || x >= pixel_width() || y >= pixel_height()) return {};
  cairo_surface_flush(s);
  const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  std::uint32_t v;
  std::copy_n(row + 4 * x, 4, reinterpret_cast<unsigned char*>(&v));
  Rgba out;
  out.a = static_cast<std::uint8_t>(v >> 24);
  if (out.a == 0) return out;
  auto un = [&](std::uint32_t c) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + out.a / 2) / out.a)); };
  out.r = un((v >> 16) & 0xff);
  out.g = un((v >> 8) & 0xff);
  out.b = un(v & 0xff);
  return out;
}

Status Image::write_png(const std::string& path) const {
  const auto rc = cairo_surface_write_to_png(as_surface(surface_), path.c_str());
  if (rc != CAIRO_STATUS_SUCCESS) return fail("cannot write " + path + ": " + cairo_status_to_string(rc));
  return {};
}

Result<std::unique_ptr<Image>> Image::read_png(const std::string& path) {
  cairo_surface_t* read = cairo_image_surface_create_from_png(path.c_str());
  const auto rc = cairo_surface_status(read);
  if (rc != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(read);
    return fail("cannot read " + path + ": " + cairo_status_to_string(rc));
  }
  // Copied into an ARGB32 image whatever format the file had.
  auto image = std::make_unique<Image>(cairo_image_surface_get_width(read), cairo_image_surface_get_height(read), 1);
  cairo_t* cr = cairo_create(as_surface(image->surface_));
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, read, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(read);
  return image;
}

}  // namespace talvex::viewkit
