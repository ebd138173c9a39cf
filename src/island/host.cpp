#include "island/host.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "island/presenter.h"
#include "island/preview.h"

namespace talvex::island {

namespace vk = viewkit;

struct IslandHost::Impl {
  Impl(platform::IslandPanel& p, IslandHostPorts ports) : panel(p), ports(std::move(ports)) {}

  platform::IslandPanel& panel;
  IslandHostPorts ports;
  std::unique_ptr<PreviewStates> previews;
  std::shared_ptr<IslandPresenter> presenter;

  // The area of a drawing, in points, and the device scale.
  struct Box {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, scale = 1;
    bool operator==(const Box&) const = default;
  };
  // What the eyes' frames draw over, kept while nothing else changes: what
  // lies under the canvases in one area; no picture where the layers would
  // not add up to the whole drawing there.
  struct Under {
    Box box;
    std::unique_ptr<vk::Image> picture;
  };
  std::optional<Under> under;
  // The area drawn last since the look last changed: the same area again is
  // an eye frame's.
  std::optional<Box> last_box;
  std::size_t over_kept = 0;

  // Everything but the eyes changed (or may have): nothing kept holds.
  void look_changed() {
    under.reset();
    last_box.reset();
  }

  // Draws the area as the kept picture of what lies under the canvases,
  // the canvases on it and what reaches over them; false when that would
  // not give the whole drawing's pixels.
  bool draw_over_kept(vk::Image& image, const Box& box) {
    if (!under || !(under->box == box)) {
      Under fresh{box, std::make_unique<vk::Image>(box.x2 - box.x1, box.y2 - box.y1, box.scale)};
      bool adds_up = false;
      {
        vk::Canvas canvas(*fresh.picture);
        canvas.translate(-box.x1, -box.y1);
        adds_up = presenter->surface().render_layer(canvas, vk::RenderLayer::under_canvases);
      }
      if (!adds_up) fresh.picture.reset();
      under = std::move(fresh);
    }
    if (!under->picture) return false;
    auto* target = static_cast<cairo_surface_t*>(image.cairo_surface());
    cairo_t* copy = cairo_create(target);
    cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(copy, static_cast<cairo_surface_t*>(under->picture->cairo_surface()), 0, 0);
    cairo_paint(copy);
    cairo_destroy(copy);
    vk::Canvas canvas(image);
    canvas.translate(-box.x1, -box.y1);
    presenter->surface().render_layer(canvas, vk::RenderLayer::canvases);
    presenter->surface().render_layer(canvas, vk::RenderLayer::over_canvases);
    ++over_kept;
    return true;
  }

  // Renders only around what the context's clip lets through, so a partial
  // redraw costs what it covers. The margin keeps what is cut at the
  // picture's edge (antialiased glyphs) off the pixels shown.
  void draw(void* context, double width, double height) {
    constexpr double kMargin = 4;
    auto* cr = static_cast<cairo_t*>(context);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    x1 = std::max(0.0, std::floor(x1) - kMargin);
    y1 = std::max(0.0, std::floor(y1) - kMargin);
    x2 = std::min(width, std::ceil(x2) + kMargin);
    y2 = std::min(height, std::ceil(y2) + kMargin);
    if (!(x2 > x1 && y2 > y1)) return;
    vk::Image image(x2 - x1, y2 - y1, sx);
    const Box box{x1, y1, x2, y2, sx};
    const bool again = last_box == box;
    last_box = box;
    if (!again || !draw_over_kept(image, box)) {
      vk::Canvas canvas(image);
      canvas.translate(-x1, -y1);
      presenter->surface().render(canvas);
    }
    auto* picture = static_cast<cairo_surface_t*>(image.cairo_surface());
    cairo_surface_flush(picture);
    cairo_save(cr);
    cairo_scale(cr, 1 / image.scale(), 1 / image.scale());
    cairo_set_source_surface(cr, picture, x1 * image.scale(), y1 * image.scale());
    cairo_paint(cr);
    cairo_restore(cr);
  }

  void pointer(const platform::IslandPointer& event) {
    using Kind = platform::IslandPointer::Kind;
    const vk::Point at{event.x, event.y};
    switch (event.kind) {
      case Kind::press:
        if (event.button == 1) presenter->pointer_down(at);
        break;
      case Kind::release:
        if (event.button == 1) presenter->pointer_up(at);
        break;
      case Kind::motion:
        presenter->pointer_moved(at);
        break;
      case Kind::leave:
        presenter->pointer_left();
        break;
      case Kind::scroll:
        presenter->scroll_wheel(at, event.dx, event.dy, event.shift);
        break;
    }
  }

  bool key(const platform::IslandKey& event) {
    using N = platform::IslandKey::Name;
    vk::KeyEvent k;
    k.text = event.text;
    k.mods = {event.shift, event.ctrl, event.alt};
    switch (event.name) {
      case N::character: k.key = vk::Key::character; break;
      case N::backspace: k.key = vk::Key::backspace; break;
      case N::delete_forward: k.key = vk::Key::delete_forward; break;
      case N::left: k.key = vk::Key::left; break;
      case N::right: k.key = vk::Key::right; break;
      case N::up: k.key = vk::Key::up; break;
      case N::down: k.key = vk::Key::down; break;
      case N::home: k.key = vk::Key::home; break;
      case N::end: k.key = vk::Key::end; break;
      case N::enter: k.key = vk::Key::enter; break;
      case N::escape: k.key = vk::Key::escape; break;
      case N::tab: k.key = vk::Key::tab; break;
    }
    return presenter->key(k);
  }

  platform::IslandCursor cursor(double x, double y) const {
    switch (presenter->surface().cursor_at({x, y})) {
      case vk::Cursor::hand: return platform::IslandCursor::hand;
      case vk::Cursor::text: return platform::IslandCursor::text;
      case vk::Cursor::arrow: break;
    }
    return platform::IslandCursor::arrow;
  }
};

IslandHost::IslandHost(IslandViewModel& model, platform::IslandPanel& panel, IslandHostPorts ports)
    : impl_(std::make_shared<Impl>(panel, std::move(ports))) {
  std::weak_ptr<Impl> weak = impl_;
  impl_->previews = std::make_unique<PreviewStates>(
      impl_->ports.queue,
      [copy = impl_->ports.copy_text](const std::string& text) {
        if (copy) copy(text);
      },
      [weak] {
        if (auto self = weak.lock()) self->presenter->invalidate();
      });
  IslandPresenter::Ports p;
  p.queue = impl_->ports.queue;
  p.clock = impl_->ports.clock;
  p.wall_clock = impl_->ports.wall_clock;
  p.previews = impl_->previews.get();
  const Size shape = model.shapeSize();
  p.size = {shape.width, shape.height};
  impl_->presenter = IslandPresenter::create(model, std::move(p));
  impl_->presenter->set_services(impl_->ports.services);
  impl_->presenter->set_on_redraw([weak] {
    if (auto self = weak.lock()) {
      self->look_changed();
      self->panel.redraw();
    }
  });
  impl_->presenter->set_on_redraw_area([weak](vk::Rect r) {
    if (auto self = weak.lock()) self->panel.redraw_area({r.x, r.y, r.width, r.height});
  });

  platform::IslandContent content;
  content.draw = [weak](void* cr, double width, double height) {
    if (auto self = weak.lock()) self->draw(cr, width, height);
  };
  content.pointer = [weak](const platform::IslandPointer& event) {
    if (auto self = weak.lock()) self->pointer(event);
  };
  content.tooltip = [weak](double x, double y) -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? self->presenter->surface().tooltip_at({x, y}) : std::nullopt;
  };
  content.menu = [weak](double x, double y) {
    std::vector<platform::IslandMenuEntry> entries;
    auto self = weak.lock();
    if (!self) return entries;
    for (auto& item : self->presenter->surface().menu_at({x, y})) {
      entries.push_back({std::move(item.title), std::move(item.action)});
    }
    return entries;
  };
  content.cursor = [weak](double x, double y) {
    auto self = weak.lock();
    return self ? self->cursor(x, y) : platform::IslandCursor::arrow;
  };
  content.key = [weak](const platform::IslandKey& event) {
    auto self = weak.lock();
    return self && self->key(event);
  };
  content.commit = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->presenter->commit_text(text);
  };
  content.preedit = [weak](const std::string& text, std::size_t cursor) {
    if (auto self = weak.lock()) self->presenter->set_preedit(text, cursor);
  };
  content.caret = [weak]() -> std::optional<platform::Rect> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    const auto r = self->presenter->surface().caret_rect();
    if (!r) return std::nullopt;
    return platform::Rect{r->x, r->y, r->width, r->height};
  };
  panel.set_content(std::move(content));
}

IslandHost::~IslandHost() {
  impl_->panel.set_content({});
  // Queued rebuilds and the frame timer hold the presenter weakly.
  impl_->presenter.reset();
}

void IslandHost::invalidate() { impl_->presenter->invalidate(); }
void IslandHost::set_size(Size size) { impl_->presenter->set_size({size.width, size.height}); }
bool IslandHost::ticking() const { return impl_->presenter->ticking(); }
const viewkit::Surface& IslandHost::surface() const { return impl_->presenter->surface(); }
std::size_t IslandHost::builds() const { return impl_->presenter->rebuilds(); }
std::size_t IslandHost::frames_over_kept() const { return impl_->over_kept; }

}  // namespace talvex::island
