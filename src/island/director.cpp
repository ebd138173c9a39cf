#include "island/director.h"

#include <cmath>
#include <cstdlib>

#include "common/unicode.h"

namespace talvex::island {
namespace {

using island_model::IslandStatus;

constexpr double kRestX = 0;
constexpr double kRestY = 0.12;

// The gaze toward a point `d` away: full deflection only far off.
island_model::EyeVector toward(double dx, double dy) {
  const double dist = std::hypot(dx, dy);
  if (!(dist > 0.5) || !std::isfinite(dist)) return {0, 0};
  const double k = 1 / (dist + 260);
  return {dx * k, dy * k};
}

}  // namespace

double sleep_after_from(const char* text) {
  constexpr double kDefault = 120;
  if (!text || !*text) return kDefault;
  char32_t first = 0;
  if (auto decoded = unicode::decode_lossy(std::string_view(text).substr(0, 4)); !decoded.empty()) first = decoded[0];
  if (unicode::is_white_space(first)) return kDefault;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return kDefault;
  if (std::isnan(v)) return 1;
  return std::max(v, 1.0);
}

bool voice_wakes(IslandStatus status, double speaking, double listening) {
  return speaking > 0.05 || (status == IslandStatus::Listening && listening > 0.05);
}

std::shared_ptr<EyesDirector> EyesDirector::create(EyesPorts ports) {
  auto d = std::shared_ptr<EyesDirector>(new EyesDirector(std::move(ports)));
  std::weak_ptr<EyesDirector> weak = d;
  d->ports_.reduce_motion->observe([weak] {
    auto self = weak.lock();
    if (self && self->enabled_ && self->visible_) self->stir();
  });
  return d;
}

EyesDirector::EyesDirector(EyesPorts ports)
    : ports_(std::move(ports)), expression_(island_model::expression_for(IslandStatus::Idle, false)) {}

template <typename F>
void EyesDirector::schedule(Later kind, double delay, F task) {
  cancel(kind);
  // A delay that is not finite never comes: nothing is scheduled.
  if (!std::isfinite(delay)) return;
  std::weak_ptr<EyesDirector> weak = weak_from_this();
  auto slot = std::make_shared<std::shared_ptr<platform::QueuedWork::State>>();
  platform::QueuedWork work = ports_.queue->post_after(std::max(delay, 0.0), [weak, kind, slot, task] {
    auto self = weak.lock();
    if (!self) return;
    if (auto it = self->later_.find(kind); it != self->later_.end() && it->second.state() == *slot)
      self->later_.erase(it);
    task(*self);
  });
  *slot = work.state();
  later_[kind] = work;
}

void EyesDirector::cancel(Later kind) {
  if (auto it = later_.find(kind); it != later_.end()) {
    it->second.cancel();
    later_.erase(it);
  }
}

template <typename F>
void EyesDirector::after(double delay, F task) {
  std::weak_ptr<EyesDirector> weak = weak_from_this();
  ports_.queue->post_after(delay, [weak, task] {
    if (auto self = weak.lock()) task(*self);
  });
}

void EyesDirector::rest_changed() {
  if (on_rest_changed_) on_rest_changed_();
}

void EyesDirector::set_enabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  refresh();
  rest_changed();
}

void EyesDirector::set_visible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  refresh();
}

void EyesDirector::set_expanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  if (enabled_ && visible_) stir();
}

void EyesDirector::set_status(IslandStatus status) {
  if (status == status_) return;
  status_ = status;
  if (enabled_ && visible_) stir();
}

void EyesDirector::set_closed(bool closed) {
  if (closed == closed_) return;
  closed_ = closed;
  if (enabled_ && visible_) stir();
}

void EyesDirector::refresh() {
  if (enabled_ && visible_) {
    // The input keeps a monitor for good, so the pair is installed once and
    // answers only while the eyes are on.
    if (!monitors_installed_) {
      monitors_installed_ = true;
      std::weak_ptr<EyesDirector> weak = weak_from_this();
      auto handle = [weak] {
        auto self = weak.lock();
        if (self && self->monitoring_) self->pointerEvent();
      };
      (void)ports_.input->add_global_monitor(kEyesPointerMask, [handle](const platform::InputEvent&) { handle(); });
      (void)ports_.input->add_local_monitor(kEyesPointerMask, [handle](const platform::InputEvent& event) {
        handle();
        return event;
      });
    }
    monitoring_ = true;
    read_pointer();
    stir();
    return;
  }
  monitoring_ = false;
  for (auto& [kind, work] : later_) work.cancel();
  later_.clear();
  timer_.cancel();
  timer_ = {};
}

void EyesDirector::stir() {
  last_stir_ = now();
  falling_asleep_ = false;
  pulse_calmed_ = false;
  glance_.reset();
  if (asleep_) {
    asleep_ = false;
    rest_changed();
  }
  animator_.presence.target = 1;
  applyExpression();
  updateGaze();
  scheduleBlink();
  scheduleGlance();
  schedule(Later::Sleep, ports_.sleep_after, [](EyesDirector& self) { self.sleepCheck(); });
  if (expression_.pulse) {
    schedule(Later::Calm, 60, [](EyesDirector& self) {
      self.pulse_calmed_ = true;
      self.applyExpression();
    });
  } else {
    cancel(Later::Calm);
  }
}

void EyesDirector::applyExpression() {
  island_model::ExpressionInputs in;
  in.status = status_;
  // Closed eyes look as sleeping ones do.
  in.asleep = asleep_ || closed_;
  in.fallingAsleep = falling_asleep_;
  in.pulseCalmed = pulse_calmed_;
  in.speaking = speaking_;
  in.listening = listening_;
  in.reduceMotion = reduce_motion();
  expression_ = island_model::apply_expression(animator_, in);
  scheduleFrames();
}

void EyesDirector::updateGaze() {
  double gx = kRestX;
  double gy = kRestY;
  double response = 0.5;
  const std::optional<Point> located = locate_ ? locate_() : std::nullopt;
  const bool has_eyes = located.has_value();
  const Point eyes = located.value_or(Point{});
  const double t = now();
  const bool reduce = reduce_motion();
  if (action_ && t < action_->until && has_eyes) {
    const auto v = toward(action_->point.x - eyes.x, eyes.y - action_->point.y);
    gx = v.x;
    gy = v.y;
    response = 0.2;
  } else if (resting()) {
    gx = 0;
    gy = 0.3;
    response = 0.9;
  } else if (glance_) {
    gx = glance_->x;
    gy = glance_->y;
    response = 0.45;
  } else if (!reduce) {
    const double f = expression_.follow;
    const bool rests = expression_.restsOnPerson && t - pointer_moved_at_ >= 1.5;
    if (f > 0 && pointer_ && has_eyes && !rests) {
      const auto v = toward(pointer_->x - eyes.x, eyes.y - pointer_->y);
      gx = f * v.x;
      gy = f * v.y;
      response = f >= 1 ? 0.25 : 0.55;
    }
  }
  if (std::hypot(gx - animator_.gazeX.target, gy - animator_.gazeY.target) < 0.012) return;
  animator_.setGaze(gx, gy, response);
  if (reduce) {
    animator_.gazeX.snap();
    animator_.gazeY.snap();
  }
  scheduleFrames();
}

void EyesDirector::publish() { frame_.publish(animator_.pose(now())); }

void EyesDirector::scheduleFrames() {
  if (!enabled_ || !visible_) return;
  const auto interval = animator_.frameInterval();
  if (!interval) {
    timer_.cancel();
    timer_ = {};
    publish();
    return;
  }
  if (timer_.active() && timer_interval_ == *interval) return;
  const bool had_timer = timer_.state() != nullptr;
  timer_.cancel();
  if (!had_timer) last_frame_ = now();
  timer_interval_ = *interval;
  std::weak_ptr<EyesDirector> weak = weak_from_this();
  timer_ = ports_.queue->repeating(*interval, *interval * 0.1, [weak] {
    if (auto self = weak.lock()) self->frameTick();
  });
}

void EyesDirector::frameTick() {
  const double t = now();
  animator_.step(std::min(t - last_frame_, 0.05));
  last_frame_ = t;
  publish();
  scheduleFrames();
}

void EyesDirector::read_pointer() {
  if (auto p = ports_.input->pointer_location(); p.ok()) pointer_ = Point{p->x, p->y};
}

void EyesDirector::pointerEvent() {
  // Closed eyes neither watch the pointer nor wake for it.
  if (closed_) return;
  read_pointer();
  pointer_moved_at_ = now();
  if (resting()) {
    stir();
    return;
  }
  if (expression_.restsOnPerson && !pending(Later::Rest)) {
    schedule(Later::Rest, 1.5, [](EyesDirector& self) { self.restTask(); });
  }
  updateGaze();
}

void EyesDirector::restTask() {
  const double e = now() - pointer_moved_at_;
  if (e < 1.5) {
    schedule(Later::Rest, 1.5 - e, [](EyesDirector& self) { self.restTask(); });
    return;
  }
  updateGaze();
}

void EyesDirector::scheduleBlink() {
  if (expression_.blinkEvery && !reduce_motion()) {
    const auto [lower, upper] = *expression_.blinkEvery;
    schedule(Later::Blink, lower + (upper - lower) * ports_.random->next(),
             [](EyesDirector& self) { self.blinkTask(); });
  } else {
    cancel(Later::Blink);
  }
}

void EyesDirector::blinkTask() {
  blinkNow();
  if (ports_.random->next() < 0.15) after(0.26, [](EyesDirector& self) { self.blinkNow(); });
  scheduleBlink();
}

void EyesDirector::blinkNow() {
  if (!enabled_ || !visible_ || resting()) return;
  animator_.blink.target = 1;
  animator_.blink.response = 0.06;
  scheduleFrames();
  after(0.08, [](EyesDirector& self) {
    self.animator_.blink.target = 0;
    self.animator_.blink.response = 0.13;
    self.scheduleFrames();
  });
}

void EyesDirector::scheduleGlance() {
  cancel(Later::Glance);
  if (reduce_motion() || resting() || action_) return;
  if (expression_.glancesUp) {
    schedule(Later::Glance, 2.8 + 2.2 * ports_.random->next(), [](EyesDirector& self) {
      self.glance_ = island_model::EyeVector{self.ports_.random->next() < 0.5 ? -0.45 : 0.45, -0.6};
      self.updateGaze();
      self.schedule(Later::Glance, 1.1, [](EyesDirector& s) { s.endGlance(); });
    });
  } else if (status_ == IslandStatus::Idle) {
    schedule(Later::Glance, 7 + 7 * ports_.random->next(), [](EyesDirector& self) {
      if (self.now() - self.pointer_moved_at_ > 5) {
        const double u1 = self.ports_.random->next();
        const double u2 = self.ports_.random->next();
        self.glance_ = island_model::EyeVector{(u1 - 0.5) * 1.1, u2 * 0.6 - 0.15};
        self.updateGaze();
        self.schedule(Later::Glance, 1.2 + 0.8 * self.ports_.random->next(),
                      [](EyesDirector& s) { s.endGlance(); });
      } else {
        self.scheduleGlance();
      }
    });
  }
}

void EyesDirector::endGlance() {
  glance_.reset();
  updateGaze();
  scheduleGlance();
}

void EyesDirector::sleepCheck() {
  const double idle = now() - std::max(last_stir_, pointer_moved_at_);
  if (idle < ports_.sleep_after - 0.05) {
    schedule(Later::Sleep, ports_.sleep_after - idle, [](EyesDirector& self) { self.sleepCheck(); });
    return;
  }
  if (status_ != IslandStatus::Idle || expanded_ || speaking_ >= 0.05 || asleep_) return;
  falling_asleep_ = true;
  cancel(Later::Blink);
  cancel(Later::Glance);
  applyExpression();
  updateGaze();
  schedule(Later::Sleep, 1, [](EyesDirector& self) {
    if (!self.falling_asleep_) return;
    auto last = [](EyesDirector& s) {
      if (!s.falling_asleep_) return;
      s.falling_asleep_ = false;
      s.asleep_ = true;
      s.rest_changed();
    };
    if (self.folds_when_asleep_ && self.folds_when_asleep_()) {
      self.animator_.presence.target = 0;
      self.scheduleFrames();
      self.schedule(Later::Sleep, 0.3, last);
    } else {
      self.schedule(Later::Sleep, 0, last);
    }
  });
}

void EyesDirector::look_at(double x, double y) {
  if (!enabled_ || !visible_ || !std::isfinite(x) || !std::isfinite(y)) return;
  const auto screens = ports_.screens->screens();
  if (!screens.ok() || screens->empty()) return;
  const double height = screens->front().frame.height;
  action_ = Action{{x, height - y}, now() + 2.5};
  stir();
  schedule(Later::Action, 2.55, [](EyesDirector& self) {
    self.action_.reset();
    self.updateGaze();
  });
}

void EyesDirector::set_voice(double speaking, double listening) {
  speaking_ = island_model::clamp01(speaking);
  listening_ = island_model::clamp01(listening);
  if (!enabled_ || !visible_) return;
  if (!resting()) {
    applyExpression();
  } else if (voice_wakes(status_, speaking_, listening_)) {
    stir();
  } else {
    applyExpression();
  }
}

}  // namespace talvex::island
