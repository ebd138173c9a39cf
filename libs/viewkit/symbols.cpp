// Our own small vector drawings for the symbol names the island uses, each
// in a unit box scaled to s × s. Strokes thicken with the weight.

#include <cmath>
#include <functional>
#include <map>

#include "viewkit/view.h"

namespace talvex::viewkit {
namespace {

struct Pen {
  Canvas& canvas;
  Point o;
  double s;
  double width;
  Color color;

  Point at(double x, double y) const { return {o.x + x * s, o.y + y * s}; }
  Path polyline(std::initializer_list<Point> pts, bool closed) const {
    Path p;
    bool first = true;
    for (Point q : pts) {
      if (first) p.move_to(at(q.x, q.y));
      else p.line_to(at(q.x, q.y));
      first = false;
    }
    if (closed) p.close();
    return p;
  }
  void line(std::initializer_list<Point> pts, bool closed = false) const {
    const Path p = polyline(pts, closed);
    StrokeStyle st;
    st.width = width;
    st.cap = StrokeStyle::Cap::round;
    st.join = StrokeStyle::Join::round;
    canvas.stroke(p, color, st);
  }
  void polygon(std::initializer_list<Point> pts) const { canvas.fill(polyline(pts, true), color); }
  Path circle_path(double cx, double cy, double r) const {
    Path p;
    p.circle(at(cx, cy), r * s);
    return p;
  }
  void ring(double cx, double cy, double r) const {
    StrokeStyle st;
    st.width = width;
    canvas.stroke(circle_path(cx, cy, r), color, st);
  }
  void disc(double cx, double cy, double r) const { canvas.fill(circle_path(cx, cy, r), color); }
  void rect(double x, double y, double w, double h, bool filled) const {
    Path p;
    p.move_to(at(x, y)).line_to(at(x + w, y)).line_to(at(x + w, y + h)).line_to(at(x, y + h)).close();
    if (filled) {
      canvas.fill(p, color);
    } else {
      StrokeStyle st;
      st.width = width;
      st.join = StrokeStyle::Join::round;
      canvas.stroke(p, color, st);
    }
  }
  // A mark in the clear colour is impossible on a group-less canvas, so
  // filled symbols with an inner mark draw the mark in black at 60 %.
  Pen inner() const { return {canvas, o, s, width, {0, 0, 0, 0.6 * color.alpha}}; }
};

using Drawing = std::function<void(const Pen&)>;

const std::map<std::string, Drawing>& drawings() {
  static const std::map<std::string, Drawing> table = {
      {"sparkle", [](const Pen& p) {
         p.polygon({{0.5, 0.05}, {0.6, 0.4}, {0.95, 0.5}, {0.6, 0.6}, {0.5, 0.95}, {0.4, 0.6}, {0.05, 0.5}, {0.4, 0.4}});
       }},
      {"hand.raised.fill", [](const Pen& p) {
         p.rect(0.25, 0.45, 0.5, 0.4, true);
         for (double x : {0.28, 0.42, 0.56, 0.70}) p.rect(x - 0.04, 0.12, 0.09, 0.4, true);
       }},
      {"hand.point.up.left", [](const Pen& p) {
         p.line({{0.2, 0.15}, {0.45, 0.45}});
         p.rect(0.4, 0.45, 0.4, 0.4, false);
       }},
      {"gearshape", [](const Pen& p) {
         p.ring(0.5, 0.5, 0.3);
         p.ring(0.5, 0.5, 0.1);
         for (int i = 0; i < 8; ++i) {
           const double a = i * M_PI / 4;
           p.line({{0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a)}, {0.5 + 0.44 * std::cos(a), 0.5 + 0.44 * std::sin(a)}});
         }
       }},
      {"macwindow", [](const Pen& p) {
         p.rect(0.1, 0.18, 0.8, 0.64, false);
         p.line({{0.1, 0.36}, {0.9, 0.36}});
       }},
      {"chevron.up", [](const Pen& p) { p.line({{0.2, 0.65}, {0.5, 0.35}, {0.8, 0.65}}); }},
      {"chevron.down", [](const Pen& p) { p.line({{0.2, 0.35}, {0.5, 0.65}, {0.8, 0.35}}); }},
      {"mic", [](const Pen& p) {
         p.rect(0.38, 0.08, 0.24, 0.5, false);
         p.line({{0.25, 0.45}, {0.3, 0.62}, {0.5, 0.72}, {0.7, 0.62}, {0.75, 0.45}});
         p.line({{0.5, 0.72}, {0.5, 0.92}});
       }},
      {"mic.fill", [](const Pen& p) {
         p.rect(0.38, 0.08, 0.24, 0.5, true);
         p.line({{0.25, 0.45}, {0.3, 0.62}, {0.5, 0.72}, {0.7, 0.62}, {0.75, 0.45}});
         p.line({{0.5, 0.72}, {0.5, 0.92}});
       }},
      {"speaker.wave.2", [](const Pen& p) {
         p.polygon({{0.08, 0.38}, {0.25, 0.38}, {0.45, 0.18}, {0.45, 0.82}, {0.25, 0.62}, {0.08, 0.62}});
         p.line({{0.6, 0.35}, {0.66, 0.5}, {0.6, 0.65}});
         p.line({{0.74, 0.22}, {0.86, 0.5}, {0.74, 0.78}});
       }},
      {"eye", [](const Pen& p) {
         p.line({{0.05, 0.5}, {0.3, 0.25}, {0.7, 0.25}, {0.95, 0.5}, {0.7, 0.75}, {0.3, 0.75}}, true);
         p.disc(0.5, 0.5, 0.13);
       }},
      {"stop.fill", [](const Pen& p) { p.rect(0.15, 0.15, 0.7, 0.7, true); }},
      {"checkmark", [](const Pen& p) { p.line({{0.15, 0.52}, {0.4, 0.77}, {0.85, 0.25}}); }},
      {"clock", [](const Pen& p) {
         p.ring(0.5, 0.5, 0.42);
         p.line({{0.5, 0.25}, {0.5, 0.5}, {0.68, 0.6}});
       }},
      {"circle", [](const Pen& p) { p.ring(0.5, 0.5, 0.42); }},
      {"circle.dotted", [](const Pen& p) {
         for (int i = 0; i < 10; ++i) {
           const double a = i * M_PI / 5;
           p.disc(0.5 + 0.42 * std::cos(a), 0.5 + 0.42 * std::sin(a), 0.05);
         }
       }},
      {"checkmark.circle.fill", [](const Pen& p) {
         p.disc(0.5, 0.5, 0.46);
         p.inner().line({{0.28, 0.52}, {0.44, 0.68}, {0.72, 0.36}});
       }},
      {"stop.circle.fill", [](const Pen& p) {
         p.disc(0.5, 0.5, 0.46);
         p.inner().rect(0.34, 0.34, 0.32, 0.32, true);
       }},
      {"exclamationmark.triangle.fill", [](const Pen& p) {
         p.polygon({{0.5, 0.06}, {0.96, 0.9}, {0.04, 0.9}});
         p.inner().line({{0.5, 0.36}, {0.5, 0.62}});
         p.inner().disc(0.5, 0.76, 0.04);
       }},
      {"info.circle.fill", [](const Pen& p) {
         p.disc(0.5, 0.5, 0.46);
         p.inner().line({{0.5, 0.45}, {0.5, 0.75}});
         p.inner().disc(0.5, 0.3, 0.05);
       }},
      {"globe", [](const Pen& p) {
         p.ring(0.5, 0.5, 0.42);
         p.line({{0.08, 0.5}, {0.92, 0.5}});
         p.line({{0.5, 0.08}, {0.32, 0.5}, {0.5, 0.92}});
         p.line({{0.5, 0.08}, {0.68, 0.5}, {0.5, 0.92}});
       }},
      {"doc.on.doc", [](const Pen& p) {
         p.rect(0.3, 0.1, 0.5, 0.6, false);
         p.line({{0.2, 0.3}, {0.2, 0.9}, {0.62, 0.9}});
       }},
      {"arrow.up", [](const Pen& p) {
         p.line({{0.5, 0.85}, {0.5, 0.15}});
         p.line({{0.22, 0.43}, {0.5, 0.15}, {0.78, 0.43}});
       }},
      {"xmark", [](const Pen& p) {
         p.line({{0.2, 0.2}, {0.8, 0.8}});
         p.line({{0.8, 0.2}, {0.2, 0.8}});
       }},
      {"arrowshape.turn.up.left.fill", [](const Pen& p) {
         p.polygon({{0.05, 0.42}, {0.42, 0.1}, {0.42, 0.28}, {0.95, 0.35}, {0.95, 0.85}, {0.75, 0.55}, {0.42, 0.56},
                    {0.42, 0.74}});
       }},
  };
  return table;
}

}  // namespace

bool known_symbol(const std::string& name) { return drawings().count(name) > 0; }

bool draw_symbol(Canvas& canvas, const std::string& name, Point origin, double size, int weight, const Color& color) {
  const auto it = drawings().find(name);
  if (it == drawings().end() || !(size > 0) || !std::isfinite(size)) return false;
  const double width = std::max(0.75, size * 0.08 * (weight / 500.0));
  it->second(Pen{canvas, origin, size, width, color});
  return true;
}

}  // namespace talvex::viewkit
