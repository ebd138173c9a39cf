#include "island/presenter.h"

#include "island/director.h"
#include "island/views.h"

namespace talvex::island {
namespace {

int strength(const viewkit::Animation& a) {
  switch (a.kind) {
    case viewkit::Animation::Kind::none: return 0;
    case viewkit::Animation::Kind::ease_out: return 1;
    case viewkit::Animation::Kind::spring: return 2;
  }
  return 0;
}

}  // namespace

viewkit::Animation animation_for(const ModelChange& change) {
  if (!change.animated) return {};
  if (change.field == ModelField::ShowSettings) return viewkit::Animation::ease_out(0.18);
  return viewkit::Animation::springy({kIslandAnimation.response, kIslandAnimation.damping_fraction});
}

IslandPresenter::IslandPresenter(IslandViewModel& model, Ports ports)
    : model_(model), ports_(std::move(ports)), size_(ports_.size) {
  if (!ports_.clock) ports_.clock = [] { return 0.0; };
  if (!ports_.wall_clock) ports_.wall_clock = [] { return 0.0; };
}

std::shared_ptr<IslandPresenter> IslandPresenter::create(IslandViewModel& model, Ports ports) {
  std::shared_ptr<IslandPresenter> p(new IslandPresenter(model, std::move(ports)));
  std::weak_ptr<IslandPresenter> weak = p;
  model.observe([weak](const ModelChange& change) {
    if (auto self = weak.lock()) self->schedule(animation_for(change));
  });
  if (auto* director = dynamic_cast<EyesDirector*>(model.eyes_ptr().get())) {
    // The eyes' canvas reads the pose when drawn: a new pose only repaints it.
    director->frame().observe([weak](const island_model::EyePose&) {
      if (auto self = weak.lock()) self->redraw_eyes();
    });
  }
  p->set_services({});
  p->rebuild();
  return p;
}

void IslandPresenter::set_size(viewkit::Size size) {
  if (size == size_) return;
  size_ = size;
  schedule({});
}

void IslandPresenter::invalidate() { schedule({}); }

void IslandPresenter::schedule(const viewkit::Animation& animation) {
  if (strength(animation) > strength(pending_animation_)) pending_animation_ = animation;
  if (pending_ || !ports_.queue) return;
  pending_ = true;
  std::weak_ptr<IslandPresenter> weak = weak_from_this();
  ports_.queue->post([weak] {
    if (auto self = weak.lock()) self->rebuild();
  });
}

void IslandPresenter::rebuild() {
  const viewkit::Animation animation = pending_animation_;
  pending_ = false;
  pending_animation_ = {};
  ViewEnv env;
  env.unix_seconds = ports_.wall_clock();
  env.previews = ports_.previews;
  surface_.set_root(root_view(model_, env), size_, animation, ports_.clock());
  ++rebuilds_;
  keep_ticking();
  redraw();
}

void IslandPresenter::tick() {
  // Views drawn on every frame read the time at build; the rest only moves.
  if (surface_.live()) {
    rebuild();
    return;
  }
  surface_.tick(ports_.clock());
  keep_ticking();
  redraw();
}

void IslandPresenter::keep_ticking() {
  const bool moving = surface_.animating() || surface_.live();
  if (!moving) {
    timer_.cancel();
    return;
  }
  if (timer_.active() || !ports_.queue) return;
  std::weak_ptr<IslandPresenter> weak = weak_from_this();
  timer_ = ports_.queue->repeating(viewkit::Surface::kFramePeriod, viewkit::Surface::kFramePeriod / 10, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void IslandPresenter::redraw() const {
  if (redraw_) redraw_();
}

void IslandPresenter::redraw_eyes() const {
  // While the tree moves, its own frames repaint everything anyway.
  if (!redraw_area_ || surface_.animating() || surface_.live()) return redraw();
  // The only canvases are the eyes; a point more for antialiasing.
  for (const viewkit::Rect& r : viewkit::canvas_areas(surface_.presented())) {
    redraw_area_({r.x - 1, r.y - 1, r.width + 2, r.height + 2});
  }
}

void IslandPresenter::set_services(viewkit::SurfaceServices services) {
  std::function<void()> changed = std::move(services.changed);
  services.changed = [weak = weak_from_this(), changed] {
    if (changed) changed();
    if (auto self = weak.lock()) self->redraw();
  };
  surface_.set_services(std::move(services));
}

// What the keys change in the model rebuilds on the next turn; the caret,
// the selection and the offsets redraw at once, through `changed`.
bool IslandPresenter::key(const viewkit::KeyEvent& event) { return surface_.key(event); }
void IslandPresenter::commit_text(const std::string& text) { surface_.commit_text(text); }
void IslandPresenter::set_preedit(const std::string& text, std::size_t cursor) { surface_.set_preedit(text, cursor); }
bool IslandPresenter::scroll_wheel(viewkit::Point p, double dx, double dy, bool shift) {
  return surface_.scroll_wheel(p, dx, dy, shift);
}

void IslandPresenter::pointer_moved(viewkit::Point p) {
  if (surface_.pointer_moved(p)) redraw();
}

void IslandPresenter::pointer_left() {
  if (surface_.pointer_left()) redraw();
}

void IslandPresenter::pointer_down(viewkit::Point p) {
  surface_.pointer_down(p);
  redraw();
}

void IslandPresenter::pointer_up(viewkit::Point p) {
  // The action may publish changes; they rebuild on the next turn.
  surface_.pointer_up(p);
  redraw();
}

}  // namespace talvex::island
