#pragma once
// The eyes' behaviour: expression and gaze from the status, voice levels,
// the pointer and look-at requests, and the eyes' own life (blinks, glances,
// falling asleep, waking, calming the attention pulse). Main thread only.

#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "island/eyes.h"
#include "island_model/eye_animator.h"
#include "island_model/eye_expression.h"
#include "platform/input.h"
#include "platform/main_queue.h"
#include "platform/motion.h"
#include "platform/screens.h"

namespace talvex::island {

// Quiet seconds before idle eyes sleep, from the environment's text (null
// when unset): the whole text a number, no leading white space, at least 1
// (not a number gives 1); otherwise 120. Infinite means never.
double sleep_after_from(const char* text);

// Left and right mouse down, mouse moved, left, right and other dragged.
inline constexpr std::uint64_t kEyesPointerMask = 0x80000EA;

// Whether new voice levels wake sleeping eyes: speech, or the microphone
// while the assistant listens.
bool voice_wakes(island_model::IslandStatus status, double speaking, double listening);

struct EyesPorts {
  std::shared_ptr<platform::MainQueue> queue;
  std::shared_ptr<platform::UniformRandom> random;
  std::shared_ptr<platform::ReduceMotion> reduce_motion;
  std::shared_ptr<platform::MediaClock> clock;
  std::shared_ptr<platform::Screens> screens;
  std::shared_ptr<platform::Input> input;
  double sleep_after = 120;
};

class EyesDirector : public IslandEyes, public std::enable_shared_from_this<EyesDirector> {
 public:
  enum class Later { Blink, Glance, Sleep, Action, Rest, Calm };
  struct Action {
    Point point;  // origin bottom left
    double until;
  };

  static std::shared_ptr<EyesDirector> create(EyesPorts ports);

  // IslandEyes.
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
  void set_folds_when_asleep(std::function<bool()> hook) override { folds_when_asleep_ = std::move(hook); }

  bool asleep() const { return asleep_; }
  bool fallingAsleep() const { return falling_asleep_; }
  bool pulseCalmed() const { return pulse_calmed_; }
  double sleepAfter() const { return ports_.sleep_after; }
  const island_model::EyesFrame& frame() const { return frame_; }
  island_model::EyesFrame& frame() { return frame_; }
  const island_model::EyeAnimator& animator() const { return animator_; }
  island_model::EyeAnimator& animator() { return animator_; }
  const island_model::EyeExpression& expression() const { return expression_; }
  const std::optional<Action>& action() const { return action_; }
  const std::optional<island_model::EyeVector>& glance() const { return glance_; }
  double speaking() const { return speaking_; }
  double listening() const { return listening_; }
  // The pointer monitors are live (installed once; turning off silences them).
  bool monitoring() const { return monitoring_; }
  bool pending(Later kind) const { return later_.contains(kind); }
  std::size_t pendingCount() const { return later_.size(); }
  bool timerRunning() const { return timer_.active(); }
  double timerInterval() const { return timer_interval_; }

  void refresh();
  void stir();
  void updateGaze();
  void applyExpression();
  void scheduleFrames();
  void frameTick();
  void pointerEvent();

 private:
  explicit EyesDirector(EyesPorts ports);
  double now() const { return ports_.clock->now(); }
  bool reduce_motion() const { return ports_.reduce_motion->reduced(); }
  // Shut: asleep, falling asleep or closed.
  bool resting() const { return asleep_ || falling_asleep_ || closed_; }
  void publish();
  void read_pointer();
  void rest_changed();
  template <typename F>
  void schedule(Later kind, double delay, F task);
  void cancel(Later kind);
  template <typename F>
  void after(double delay, F task);
  void scheduleBlink();
  void blinkTask();
  void blinkNow();
  void scheduleGlance();
  void endGlance();
  void sleepCheck();
  void restTask();

  EyesPorts ports_;
  bool enabled_ = true;
  bool asleep_ = false;
  island_model::EyesFrame frame_;
  std::function<std::optional<Point>()> locate_;
  std::function<void()> on_rest_changed_;
  std::function<bool()> folds_when_asleep_;
  island_model::EyeAnimator animator_;
  island_model::IslandStatus status_ = island_model::IslandStatus::Idle;
  island_model::EyeExpression expression_;
  bool visible_ = false;
  bool expanded_ = false;
  bool falling_asleep_ = false;
  bool closed_ = false;
  bool pulse_calmed_ = false;
  double last_stir_ = 0;
  platform::QueuedWork timer_;
  double timer_interval_ = 0;
  double last_frame_ = 0;
  std::optional<Action> action_;
  std::optional<Point> pointer_;
  double pointer_moved_at_ = 0;
  std::optional<island_model::EyeVector> glance_;
  double speaking_ = 0;
  double listening_ = 0;
  bool monitors_installed_ = false;
  bool monitoring_ = false;
  std::map<Later, platform::QueuedWork> later_;
};

}  // namespace talvex::island
