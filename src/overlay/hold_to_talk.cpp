#include "overlay/hold_to_talk.h"

#include <cmath>

#include "common/log.h"
#include "platform/pointer_state.h"

namespace talvex::overlay {
namespace {

constexpr std::string_view kHoldToTalkTarget = "talvex_lib::features::visual_overlay::hold_to_talk";
constexpr std::uint64_t kChordMask = 0x1e0000;
constexpr std::uint64_t kChord = platform::modifier_flag::kControl | platform::modifier_flag::kOption;

nlohmann::ordered_json points_json(const std::vector<Point>& points, std::size_t from) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::size_t i = from; i < points.size(); ++i) {
    nlohmann::ordered_json p;
    p["x"] = points[i].x;
    p["y"] = points[i].y;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

void HoldToTalkPoller::emit_trail(bool done) {
  nlohmann::ordered_json payload;
  payload["points"] = points_json(trail_, sent_);
  payload["start"] = sent_ == 0;
  payload["done"] = done;
  for (const auto& label : ports_.overlay_windows()) ports_.emit_to(label, kTrailEvent, payload);
  sent_ = trail_.size();
}

void HoldToTalkPoller::end_hold() {
  emit_trail(true);
  nlohmann::ordered_json hold;
  hold["down"] = false;
  hold["trail"] = points_json(trail_, 0);
  ports_.emit_to("main", kHoldEvent, hold);
  trail_.clear();
  displays_.clear();
  sent_ = 0;
  holding_ = false;
  press_start_.reset();
}

bool HoldToTalkPoller::poll_tick(Instant now, bool enabled) {
  ++ticks_;
  if (ticks_ == 1 || ticks_ % 30 == 0) screen_reader_ = ports_.pointer->screen_reader_enabled();
  if (!enabled || screen_reader_) {
    if (holding_) end_hold();
    press_start_.reset();
    return enabled;
  }
  const bool chord = (ports_.pointer->modifier_flags() & kChordMask) == kChord;
  if (!chord) {
    if (holding_) end_hold();
    press_start_.reset();
    return true;
  }
  if (!holding_) {
    if (!press_start_) press_start_ = now;
    if (now - *press_start_ < std::chrono::milliseconds(250)) return true;
    trail_.clear();
    sent_ = 0;
    auto displays = ports_.list_displays();
    displays_ = displays.ok() ? std::move(*displays) : std::vector<OverlayDisplay>{};
    if (auto shown = ports_.ensure_windows(displays_); !shown.ok()) {
      log::warn(kHoldToTalkTarget, "hold-to-talk: overlay: {}", shown.error());
    }
    nlohmann::ordered_json hold;
    hold["down"] = true;
    ports_.emit_to("main", kHoldEvent, hold);
    holding_ = true;
  }
  const auto sampled = pointer_in_display_space(displays_, *ports_.pointer);
  if (!sampled) return true;
  const Point p = *sampled;
  if (trail_.size() >= kMaxTrailPoints) return true;
  if (!trail_.empty() && std::hypot(p.x - trail_.back().x, p.y - trail_.back().y) < 2) return true;
  trail_.push_back(p);
  emit_trail(false);
  return true;
}

HoldToTalk::HoldToTalk(HoldToTalkPorts ports, Starter start, std::function<HoldToTalkPoller::Instant()> now)
    : ports_(std::move(ports)), start_(std::move(start)), now_(std::move(now)) {}

void HoldToTalk::set_enabled(bool enabled) {
  enabled_.store(enabled);
  if (!enabled || poller_started_.exchange(true)) return;
  if (auto started = start_([this](const Sleep& sleep) { run(sleep); }); !started.ok()) {
    log::warn(kHoldToTalkTarget, "hold-to-talk: poller thread: {}", started.error());
    // A later enable tries again.
    poller_started_.store(false);
  }
}

void HoldToTalk::run(const Sleep& sleep) {
  HoldToTalkPoller poller(ports_);
  for (;;) {
    bool stopping = false;
    for (;;) {
      if (!sleep(std::chrono::milliseconds(33))) {
        stopping = true;
        break;
      }
      if (!poller.poll_tick(now_(), enabled_.load())) break;
    }
    poller_started_.store(false);
    if (stopping) return;
    // Switched on again while this poller was leaving: that enable found the
    // switch still set and started nothing, so this poller goes on.
    if (!enabled_.load() || poller_started_.exchange(true)) return;
  }
}

}  // namespace talvex::overlay
