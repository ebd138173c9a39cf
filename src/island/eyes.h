#pragma once
// What the island controller asks of its eyes. The eyes' behaviour (the
// director) implements it; setters act only on a change of value.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "island_model/state.h"

namespace talvex::island {

class IslandEyes {
 public:
  virtual ~IslandEyes() = default;

  virtual bool enabled() const = 0;
  // On a change: refresh, then the rest-changed hook.
  virtual void set_enabled(bool on) = 0;
  virtual bool visible() const = 0;
  // On a change: refresh.
  virtual void set_visible(bool visible) = 0;
  virtual bool expanded() const = 0;
  // On a change: stir while enabled and visible.
  virtual void set_expanded(bool expanded) = 0;
  virtual island_model::IslandStatus status() const = 0;
  // On a change: stir while enabled and visible.
  virtual void set_status(island_model::IslandStatus status) = 0;
  virtual bool closed() const = 0;
  // Closed while privacy mode is on: shut and not following the pointer.
  // On a change: stir while enabled and visible.
  virtual void set_closed(bool closed) = 0;
  // A screen point with the origin at the top left.
  virtual void look_at(double x, double y) = 0;
  virtual void set_voice(double speaking, double listening) = 0;

  // Where the eyes are on screen (origin bottom left), none without a frame.
  virtual void set_locate(std::function<std::optional<Point>()> locate) = 0;
  virtual void set_on_rest_changed(std::function<void()> hook) = 0;
  virtual void set_folds_when_asleep(std::function<bool()> hook) = 0;
};

// Keeps the values and writes down every call, for the controller's tests
// and for a build without animated eyes.
class RecordingEyes : public IslandEyes {
 public:
  bool enabled() const override { return enabled_; }
  void set_enabled(bool on) override;
  bool visible() const override { return visible_; }
  void set_visible(bool visible) override;
  bool expanded() const override { return expanded_; }
  void set_expanded(bool expanded) override;
  island_model::IslandStatus status() const override { return status_; }
  void set_status(island_model::IslandStatus status) override;
  bool closed() const override { return closed_; }
  void set_closed(bool closed) override;
  void look_at(double x, double y) override;
  void set_voice(double speaking, double listening) override;
  void set_locate(std::function<std::optional<Point>()> locate) override { locate_ = std::move(locate); }
  void set_on_rest_changed(std::function<void()> hook) override { on_rest_changed_ = std::move(hook); }
  void set_folds_when_asleep(std::function<bool()> hook) override { folds_ = std::move(hook); }

  // "enabled true", "visible true", "expanded false", "status thinking",
  // "closed true", "look_at 1 2", "voice 0.5 0", in order.
  std::vector<std::string> calls;
  std::optional<Point> locate() const { return locate_ ? locate_() : std::nullopt; }
  bool folds_when_asleep() const { return folds_ && folds_(); }
  void rest_changed() const {
    if (on_rest_changed_) on_rest_changed_();
  }
  bool has_hooks() const { return locate_ && on_rest_changed_ && folds_; }

 private:
  bool enabled_ = true;
  bool visible_ = false;
  bool expanded_ = false;
  bool closed_ = false;
  island_model::IslandStatus status_ = island_model::IslandStatus::Idle;
  std::function<std::optional<Point>()> locate_;
  std::function<void()> on_rest_changed_;
  std::function<bool()> folds_;
};

}  // namespace talvex::island
