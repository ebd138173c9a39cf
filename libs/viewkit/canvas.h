#pragma once
// Immediate-mode drawing on a cairo image surface at a device scale. Paths
// are kept in our own form so they can be transformed and replayed (shadows
// draw them a second time offscreen). Nothing that is not finite reaches
// cairo: a context that is given NaN stops drawing for good.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace talvex::viewkit {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const Color&) const = default;
  Color with_alpha(double a) const { return {red, green, blue, a}; }
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// x' = xx·x + xy·y + x0, y' = yx·x + yy·y + y0
struct Affine {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
  Point apply(Point p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Affine rotate(double radians);
  // `this` after `first`.
  Affine after(const Affine& first) const;
};

class Path {
 public:
  enum class Op { move, line, cubic, close };
  struct Element {
    Op op;
    Point p[3];
  };

  Path& move_to(Point p);
  Path& line_to(Point p);
  Path& cubic_to(Point c1, Point c2, Point end);
  // A quadratic as the cubic with c1 = p0 + 2/3 (q − p0), c2 = p1 + 2/3 (q − p1).
  Path& quad_to(Point control, Point end);
  Path& close();
  // A full circle of four cubics, clockwise on screen from (cx + r, cy).
  Path& circle(Point centre, double radius);

  Path transformed(const Affine& t) const;
  const std::vector<Element>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }

 private:
  std::vector<Element> elements_;
  Point current_{};
};

struct GradientStop {
  double offset = 0;
  Color color;
};

// Circles about one centre, from radius r0 to r1.
struct RadialGradient {
  Point centre;
  double r0 = 0;
  double r1 = 1;
  std::vector<GradientStop> stops;
};

struct Shadow {
  Color color;
  double radius = 0;  // the blur's σ is radius / 2
  double dx = 0;
  double dy = 0;
};

struct StrokeStyle {
  double width = 1;
  enum class Cap { butt, round, square } cap = Cap::butt;
  enum class Join { miter, round, bevel } join = Join::miter;
  double miter_limit = 10;
};

class Image;
class Canvas;
struct PixelBox;

// Pictures kept between draws, the least recently used going first when it
// is full: a canvas' drawings (`draw_cached`), each under its drawer's key
// together with the device scale and pixel phase it was drawn at, so a kept
// picture lands on the pixels a new drawing would; and blurred shadow masks
// (`fill_with_shadow`), under the shape as it lies on the device pixels, so
// a shadow drawn again costs no blur and gives the same pixels.
class PictureCache {
 public:
  explicit PictureCache(std::size_t capacity = 16);
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;
  std::size_t size() const;
  // Pictures and masks made rather than found, since the cache was made.
  std::size_t drawn() const;

 private:
  friend class Canvas;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Draws into an image. State (clip, opacity groups) is saved and restored by
// `save` / `restore` in pairs.
class Canvas {
 public:
  explicit Canvas(Image& image);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void save();
  void restore();
  void translate(double x, double y);
  // Clips to the path, non-zero winding; `antialias` false gives hard edges.
  void clip(const Path& path, bool antialias = true);

  void fill(const Path& path, const Color& color);
  void fill(const Path& path, const RadialGradient& gradient);
  void stroke(const Path& path, const Color& color, const StrokeStyle& style);
  // The unclipped shape's alpha blurred offscreen, offset and tinted, drawn
  // through the current clip; then the shape itself in `color`.
  void fill_with_shadow(const Path& path, const Color& color, const Shadow& shadow, PictureCache* cache = nullptr);

  // Draws what `draw` draws inside the box from `origin` of `size` once, and
  // places that picture at each of `offsets` from where it was drawn: one
  // figure at several places for the cost of one. When an offset is not a
  // whole number of device pixels, `draw` runs again there instead, as a
  // resampled copy would blur.
  void stamp(Point origin, Point size, const std::vector<Point>& offsets, const std::function<void(Canvas&)>& draw);

  // Paints what `draw` draws inside the box from `origin` of `size`: from
  // `cache` when it holds a picture of `key` at this canvas' device scale
  // and pixel phase, else drawn into the cache first. The picture is drawn
  // unclipped and painted through the current clip. A canvas that rotates
  // or skews draws directly.
  void draw_cached(PictureCache& cache, const std::vector<double>& key, Point origin, Point size,
                   const std::function<void(Canvas&)>& draw);

  // Device pixels per unit of the current space (the square root of the
  // transform's determinant; 0 for a degenerate or unusable transform).
  double device_scale() const;

  // Whether anything drawn inside the box from `origin` of `size` can show
  // through the current clip.
  bool may_show(Point origin, Point size) const;

  // Everything drawn between the two is composited at `opacity`.
  void begin_group();
  void end_group(double opacity);

  // The cairo context (a cairo_t*), for the text layer.
  void* cairo_context() const;

 private:
  struct Impl;
  explicit Canvas(void* cairo_context);
  // A box on whole device pixels, unless it is empty, huge or far away.
  std::optional<PixelBox> pixel_box(Point origin, Point size) const;
  // A new image surface of the box with what `draw` draws there.
  void* draw_layer(const PixelBox& box, const std::function<void(Canvas&)>& draw) const;
  // An image surface painted with its top-left on a device pixel.
  void paint_layer(void* layer, int x, int y);
  std::unique_ptr<Impl> impl_;
};

// An ARGB32 (premultiplied) image of width × height points at `scale`.
class Image {
 public:
  Image(double width, double height, double scale);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int pixel_width() const;
  int pixel_height() const;
  double scale() const { return scale_; }
  // Un-premultiplied channels of a device pixel, 0...255; outside gives zeros.
  struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
  };
  Rgba pixel(int x, int y) const;
  Status write_png(const std::string& path) const;
  // An image read from a PNG file, at scale 1.
  static Result<std::unique_ptr<Image>> read_png(const std::string& path);

  void* cairo_surface() const { return surface_; }

 private:
  void* surface_ = nullptr;
  double scale_ = 1;
};

}  // namespace talvex::viewkit
