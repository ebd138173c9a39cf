#pragma once
// How the island's view tree follows its view model. Published changes are
// gathered and the tree is rebuilt once, on the next main-queue turn, with
// the strongest animation among them; while anything on the surface moves,
// or it holds views drawn on every frame, a 60 Hz main-queue timer ticks it,
// and it stops once everything has settled. The host draws the surface when
// told to.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "island/preview.h"
#include "island/view_model.h"
#include "platform/main_queue.h"
#include "viewkit/animation.h"
#include "viewkit/view.h"

namespace talvex::island {

// The island's spring for expansion, the open reply and the outline's size;
// the settings panel's 0.18 s ease-out; nothing for changes made without
// animation.
viewkit::Animation animation_for(const ModelChange& change);

class IslandPresenter : public std::enable_shared_from_this<IslandPresenter> {
 public:
  struct Ports {
    std::shared_ptr<platform::MainQueue> queue;
    // Seconds on a steady clock: what animations are timed by.
    std::function<double()> clock;
    // Unix seconds: the dots' and bars' time.
    std::function<double()> wall_clock;
    // The preview blocks' copied flags; may be null (no copy).
    PreviewStates* previews = nullptr;
    // The panel's size when the first tree is built.
    viewkit::Size size;
  };

  // The model must outlive the presenter.
  static std::shared_ptr<IslandPresenter> create(IslandViewModel& model, Ports ports);

  viewkit::Surface& surface() { return surface_; }
  const viewkit::Surface& surface() const { return surface_; }
  // The panel's size in points; the tree is laid out in it.
  void set_size(viewkit::Size size);
  // Runs after every new look (a rebuild, a tick or a new eye pose).
  void set_on_redraw(std::function<void()> redraw) { redraw_ = std::move(redraw); }
  // Runs instead for a new eye pose while nothing else moves, once per area
  // the eyes draw in (panel points); unset, a new pose redraws everything.
  void set_on_redraw_area(std::function<void(viewkit::Rect)> redraw) { redraw_area_ = std::move(redraw); }
  // Something the tree shows changed outside the model (the eyes turned on
  // or off, fell asleep or woke): rebuilt on the next turn, without
  // animation.
  void invalidate();

  // What the surface asks of the program (views.h's surface_services);
  // every change of what it keeps outside the tree also redraws.
  void set_services(viewkit::SurfaceServices services);
  // The panel's keys while it is key, and its input method's text.
  bool key(const viewkit::KeyEvent& event);
  void commit_text(const std::string& text);
  void set_preedit(const std::string& text, std::size_t cursor);
  // A wheel over a point (see Surface::scroll_wheel).
  bool scroll_wheel(viewkit::Point p, double dx, double dy, bool shift);

  // The panel's pointer, in points from its top left.
  void pointer_moved(viewkit::Point p);
  void pointer_left();
  void pointer_down(viewkit::Point p);
  void pointer_up(viewkit::Point p);

  bool ticking() const { return timer_.active(); }
  std::size_t rebuilds() const { return rebuilds_; }

 private:
  IslandPresenter(IslandViewModel& model, Ports ports);
  void schedule(const viewkit::Animation& animation);
  void rebuild();
  void tick();
  void keep_ticking();
  void redraw() const;
  void redraw_eyes() const;

  IslandViewModel& model_;
  Ports ports_;
  viewkit::Surface surface_;
  viewkit::Size size_;
  std::function<void()> redraw_;
  std::function<void(viewkit::Rect)> redraw_area_;
  bool pending_ = false;
  viewkit::Animation pending_animation_;
  platform::QueuedWork timer_;
  std::size_t rebuilds_ = 0;
};

}  // namespace talvex::island
