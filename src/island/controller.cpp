#include "island/controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/unicode.h"
#include "island/actions.h"
#include "island/island.h"
#include "island/views.h"
#include "island_model/eyes_metrics.h"
#include "island_model/text.h"

namespace talvex::island {
namespace {

using island_model::IslandJob;
using island_model::JobState;

std::mutex ports_mutex;
IslandPorts configured_ports;
bool ports_set = false;
std::shared_ptr<IslandController> shared_controller;

double system_wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const IslandJob* find_job(const std::vector<IslandJob>& jobs, const std::string& id) {
  auto it = std::find_if(jobs.begin(), jobs.end(), [&](const IslandJob& j) { return j.id == id; });
  return it == jobs.end() ? nullptr : &*it;
}

}  // namespace

IslandPorts complete(IslandPorts ports) {
  if (!ports.queue) ports.queue = std::make_shared<platform::ManualMainQueue>();
  if (!ports.platform) ports.platform = platform::default_island_platform();
  if (!ports.screens) ports.screens = std::make_shared<platform::SimulatedScreens>();
  if (!ports.notifications) ports.notifications = std::make_shared<platform::SimulatedNotifications>();
  if (!ports.input) ports.input = std::make_shared<platform::SimulatedInput>();
  if (!ports.wall_clock) ports.wall_clock = system_wall_clock;
  if (!ports.frame_clock) ports.frame_clock = steady_seconds;
  if (!ports.measure) ports.measure = [](const IslandViewModel&) { return Size{}; };
  if (!ports.notch_override) ports.notch_override = [] { return std::string(notch_override_from_env()); };
  if (!ports.make_eyes) ports.make_eyes = [] { return std::make_shared<RecordingEyes>(); };
  if (!ports.copy_text) ports.copy_text = [](const std::string&) {};
  if (!ports.paste_text) ports.paste_text = [](std::function<void(std::string)>) {};
  if (!ports.open_link) ports.open_link = [](const std::string&) {};
  return ports;
}

void configure_island(IslandPorts ports) {
  std::lock_guard lock(ports_mutex);
  configured_ports = complete(std::move(ports));
  ports_set = true;
}

IslandPorts island_ports() {
  std::lock_guard lock(ports_mutex);
  if (!ports_set) {
    configured_ports = complete({});
    ports_set = true;
  }
  return configured_ports;
}

std::shared_ptr<IslandController> IslandController::create(IslandPorts ports) {
  return std::shared_ptr<IslandController>(new IslandController(complete(std::move(ports))));
}

std::shared_ptr<IslandController> IslandController::shared() {
  // Reached on the main thread only; the lock guards against a test's
  // reset racing a late queued call.
  IslandPorts ports = island_ports();
  std::lock_guard lock(ports_mutex);
  if (!shared_controller) shared_controller = create(std::move(ports));
  return shared_controller;
}

void IslandController::reset_shared() {
  std::lock_guard lock(ports_mutex);
  shared_controller.reset();
}

IslandController::IslandController(IslandPorts ports) : ports_(std::move(ports)), model_(ports_.make_eyes()) {}

template <typename F>
platform::QueuedWork IslandController::later(double delay, F f) {
  std::weak_ptr<IslandController> weak = weak_from_this();
  return ports_.queue->post_after(delay, [weak, f = std::move(f)] {
    if (auto self = weak.lock()) f(*self);
  });
}

IslandGeometry IslandController::current_geometry() const {
  auto screens = ports_.screens->screens();
  return IslandGeometry::current(screens.ok() ? *screens : std::vector<platform::Screen>{}, ports_.notch_override());
}

void IslandController::start(talvex_island_action_callback callback) {
  callback_ = callback;
  if (panel_) return;
  model_.set_geometry(current_geometry());

  std::weak_ptr<IslandController> weak = weak_from_this();
  model_.send = [weak](const nlohmann::json& action) {
    if (auto self = weak.lock()) self->send(action);
  };
  model_.onCollapse = [weak] {
    if (auto self = weak.lock()) self->setExpanded(false, false);
  };
  model_.onToggleReply = [weak](const std::string& id) {
    if (auto self = weak.lock()) self->toggleReply(id);
  };
  model_.onToggleSettings = [weak] {
    if (auto self = weak.lock()) self->toggleSettings();
  };
  IslandEyes& eyes = model_.eyes();
  eyes.set_locate([weak]() -> std::optional<Point> {
    auto self = weak.lock();
    return self ? self->eyesLocation() : std::nullopt;
  });
  // Turning the eyes on or off, and their falling asleep or waking, change
  // the views beyond the size.
  eyes.set_on_rest_changed([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->host_) self->host_->invalidate();
    self->resize(true);
  });
  eyes.set_folds_when_asleep([weak] {
    auto self = weak.lock();
    return self && self->model_.geometry().notchWidth > 0;
  });

  panel_ = ports_.platform->create_panel(platform::IslandPanelSettings{});
  panel_->host(
      platform::IslandHostSettings{},
      [weak] {
        if (auto self = weak.lock()) self->pointerEntered();
      },
      [weak] {
        if (auto self = weak.lock()) self->pointerExited();
      });
  panel_->when_key_lost([weak] {
    if (auto self = weak.lock()) self->keyLost();
  });
  resize(false);
  // Built once the content is measured, so the first tree has its size.
  if (ports_.views) {
    IslandHostPorts host{ports_.queue, ports_.frame_clock, ports_.wall_clock, ports_.copy_text, surface_services(*this)};
    host_ = std::make_unique<IslandHost>(model_, *panel_, std::move(host));
  }
  panel_->order_front_regardless();
  eyes.set_visible(true);

  (void)ports_.notifications->observe(platform::Notification::ScreenParametersChanged, [weak] {
    if (auto self = weak.lock()) self->screenParametersChanged();
  });
}

void IslandController::update(std::string_view json_text) {
  island_model::IslandState next = island_model::IslandState::decode(json_text);
  if (next == model_.state()) return;
  island_model::IslandState old = model_.state();
  model_.set_state(std::move(next));
  const island_model::IslandState& now = model_.state();

  auto open = decideOpenReply(model_.openReply(), reply_opened_by_hand_, old.jobs, now.jobs);
  if (!open) reply_opened_by_hand_ = false;
  if (open != model_.openReply()) model_.set_open_reply(std::move(open), true);

  if (now.status != model_.eyes().status()) model_.eyes().set_status(now.status);
  if (now.privacy != model_.eyes().closed()) model_.eyes().set_closed(now.privacy);
  // A request handed back fills an empty composer, once.
  if (now.unsent && now.unsent != old.unsent && model_.draft().empty()) model_.set_draft(*now.unsent);
  resize(true);

  std::unordered_set<std::string> old_cards;
  for (const auto& c : old.cards) old_cards.insert(c.id);
  std::unordered_set<std::string> old_needs;
  for (const auto& j : old.jobs)
    if (j.state == JobState::NeedsYou) old_needs.insert(j.id);
  const bool new_card =
      std::any_of(now.cards.begin(), now.cards.end(), [&](const auto& c) { return !old_cards.contains(c.id); });
  const bool new_need = std::any_of(now.jobs.begin(), now.jobs.end(), [&](const IslandJob& j) {
    return j.state == JobState::NeedsYou && !old_needs.contains(j.id);
  });
  if (new_card || new_need) setExpanded(true, false);

  const IslandJob* finished = just_finished(old.jobs, model_.state().jobs);
  if (!finished || model_.expanded()) return;
  // The peek grows with the text up to its cap, reached at 340 characters.
  const std::size_t n = island_model::grapheme_count(
      finished->has_full_reply() ? *finished->reply : finished->result.value_or(std::string()), 340);
  const double peek = std::min(static_cast<double>(n) / 40.0 + 3.5, 12.0);
  setExpanded(true, false);
  peek_until_ = ports_.wall_clock() + peek;
  scheduleCollapse(peek + 0.1);
}

void IslandController::setExpanded(bool expanded, bool focus) {
  dwell_.cancel();
  collapse_later_.cancel();
  if (model_.expanded() == expanded) {
    if (expanded && focus) {
      if (panel_) panel_->make_key();
      model_.request_focus();
    }
    return;
  }
  if (!expanded) {
    peek_until_.reset();
    model_.set_show_settings(false);
  }
  model_.set_expanded(expanded, true);
  if (model_.eyes().expanded() != expanded) model_.eyes().set_expanded(expanded);
  resize(true);
  if (!expanded) {
    if (panel_ && panel_->is_key()) panel_->resign_key();
  } else if (focus) {
    if (panel_) panel_->make_key();
    model_.request_focus();
  } else if (!pointer_inside_) {
    peek_until_ = ports_.wall_clock() + kPeek;
    scheduleCollapse(kPeek + 0.1);
  }
  send(actions::expanded(expanded));
}

void IslandController::setVisible(bool visible) {
  if (!panel_) return;
  if (visible) {
    panel_->order_front_regardless();
  } else {
    setExpanded(false, false);
    panel_->order_out();
  }
  if (model_.eyes().visible() != visible) model_.eyes().set_visible(visible);
}

void IslandController::setEyes(bool on) { model_.eyes().set_enabled(on); }

void IslandController::send(const nlohmann::json& action) {
  if (!callback_) return;
  std::string text;
  try {
    text = action.dump();
  } catch (const nlohmann::json::exception&) {
    return;  // not serialisable: dropped
  }
  // The callback may keep nothing past the call; the copy ends with it.
  const std::string copy = text;
  callback_(copy.c_str());
}

void IslandController::pointerEntered() {
  pointer_inside_ = true;
  collapse_later_.cancel();
  peek_until_.reset();
  if (model_.expanded()) return;
  dwell_ = later(kDwellDelay, [](IslandController& self) {
    if (self.pointer_inside_) self.setExpanded(true, false);
  });
}

void IslandController::pointerExited() {
  pointer_inside_ = false;
  dwell_.cancel();
  if (!model_.expanded()) return;
  scheduleCollapse(model_.openReply() ? kReadingCollapseDelay : kCollapseDelay);
}

void IslandController::keyLost() {
  if (model_.composerFocused()) model_.set_composer_focused(false);
  if (!model_.expanded() || pointer_inside_) return;
  scheduleCollapse(model_.openReply() ? kReadingCollapseDelay : kCollapseDelay);
}

void IslandController::scheduleCollapse(double delay) {
  collapse_later_.cancel();
  collapse_later_ = later(delay, [](IslandController& self) { self.collapseIfIdle(); });
}

void IslandController::collapseIfIdle() {
  if (pointer_inside_) return;
  if (peek_until_ && *peek_until_ > ports_.wall_clock()) return;
  if (keepsOpen()) return;
  if (auto buttons = ports_.input->pressed_buttons(); buttons.ok() && *buttons != 0) {
    scheduleCollapse(kCollapseDelay);
    return;
  }
  setExpanded(false, false);
}

bool IslandController::keepsOpen() const {
  return model_.composerFocused() || !unicode::trim(unicode::to_utf8_lossy(model_.draft())).empty() ||
         !model_.state().cards.empty();
}

void IslandController::toggleReply(const std::string& job_id) {
  std::optional<std::string> next;
  if (model_.openReply() != job_id) next = job_id;
  reply_opened_by_hand_ = next.has_value();
  const bool opened = next.has_value();
  model_.set_open_reply(std::move(next), true);
  resize(true);
  if (opened && panel_) panel_->make_key();
}

void IslandController::toggleSettings() {
  model_.set_show_settings(!model_.showSettings(), true);
  resize(true);
}

void IslandController::place(Size size) {
  if (!panel_) return;
  const platform::Rect& screen = model_.geometry().screenFrame;
  platform::Rect frame{std::round(screen.mid_x() - size.width / 2), screen.max_y() - size.height, size.width,
                       size.height};
  panel_->set_frame(frame, true);
  if (host_) host_->set_size(size);
  macos_island::island_height.store(size.height);
}

void IslandController::resize(bool animated) {
  const Size target = fit_shape_size(model_, ports_.measure);
  const Size current = model_.shapeSize();
  if (!(std::abs(target.width - current.width) > 0.5) && !(std::abs(target.height - current.height) > 0.5)) {
    // Start and screen changes still place the panel: its size may be the
    // same while the screen it belongs on moved.
    if (!animated) place(current);
    return;
  }
  shrink_later_.cancel();
  if (animated) {
    place({std::max(target.width, current.width), std::max(target.height, current.height)});
    model_.set_shape_size(target, true);
    shrink_later_ = later(kShrinkDelay, [target](IslandController& self) { self.place(target); });
  } else {
    model_.set_shape_size(target, false);
    place(target);
  }
}

std::optional<Point> IslandController::eyesLocation() const {
  const IslandGeometry& g = model_.geometry();
  const platform::Rect& f = g.screenFrame;
  if (!(f.width > 0)) return std::nullopt;
  const double t = g.topHeight;
  const double n = g.notchWidth;
  if (model_.expanded()) {
    return Point{f.mid_x() - 185, f.max_y() - (n > 0 ? t + 6 : 14) - 18};
  }
  const double y = f.max_y() - t / 2;
  if (n > 0) return Point{f.mid_x() - n / 2 - 20, y};
  const double pad = model_.state().status == island_model::IslandStatus::Idle ? 14 : 12;
  const double pair = island_model::EyesMetrics::for_height(t).pair_width();
  return Point{f.mid_x() - model_.shapeSize().width / 2 + 8 + pad + pair / 2, y};
}

void IslandController::screenParametersChanged() {
  IslandGeometry g = current_geometry();
  if (g == model_.geometry()) return;
  model_.set_geometry(g);
  resize(false);
}

const IslandJob* just_finished(const std::vector<IslandJob>& old_jobs, const std::vector<IslandJob>& new_jobs) {
  // The first job of each id, as a search from the front finds it; by hash,
  // so thousands of jobs are no square of work.
  std::unordered_map<std::string_view, const IslandJob*> before_by_id;
  for (const IslandJob& job : old_jobs) before_by_id.emplace(job.id, &job);
  for (const IslandJob& job : new_jobs) {
    if (job.state != JobState::Done && job.state != JobState::Failed) continue;
    const auto found = before_by_id.find(job.id);
    const IslandJob* before = found == before_by_id.end() ? nullptr : found->second;
    if (before && before->state != job.state) return &job;
  }
  return nullptr;
}

Size fit_shape_size(IslandViewModel& model, const std::function<Size(const IslandViewModel&)>& measure) {
  Size content = measure(model);
  if (model.expanded() && model.openReply()) {
    const double cap =
        std::clamp(model.replyMaxHeight() + (model.geometry().screenFrame.height - 32 - content.height), 120.0, 320.0);
    if (cap != model.replyMaxHeight()) {
      model.set_reply_max_height(cap);
      content = measure(model);
    }
  }
  return {std::ceil(content.width) + 16, std::max(model.geometry().topHeight, std::ceil(content.height))};
}

std::optional<std::string> decideOpenReply(const std::optional<std::string>& open_reply, bool opened_by_hand,
                                           const std::vector<IslandJob>& old_jobs,
                                           const std::vector<IslandJob>& new_jobs) {
  const bool open_exists = open_reply && find_job(new_jobs, *open_reply);
  if (open_exists && opened_by_hand) return open_reply;
  if (const IslandJob* j = just_finished(old_jobs, new_jobs); j && !j->background && j->has_full_reply()) return j->id;
  const bool working = std::any_of(new_jobs.begin(), new_jobs.end(),
                                   [](const IslandJob& j) { return !j.background && j.state == JobState::Working; });
  if (working) return std::nullopt;
  return open_exists ? open_reply : std::nullopt;
}

}  // namespace talvex::island
