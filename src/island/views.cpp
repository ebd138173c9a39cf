#include "island/views.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "island/actions.h"
#include "island/composer.h"
#include "island/controller.h"
#include "island/director.h"
#include "island/eyes_drawing.h"
#include "island/island_shape.h"
#include "island/shown.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;
using island_model::IslandStatus;

constexpr vk::Color kWhite{1, 1, 1, 1};
constexpr vk::Color kBlack{0, 0, 0, 1};
constexpr vk::Color kClear{0, 0, 0, 0};

vk::TextStyle font(double size, int weight, vk::Color color, int max_lines = 0, bool tabular = false) {
  vk::TextStyle s;
  s.font.size = size;
  s.font.weight = weight;
  s.font.tabular = tabular;
  s.color = color;
  s.max_lines = max_lines;
  return s;
}

// A text of the state, cut to what its style lets the view show.
vk::View state_text(std::string_view text, const vk::TextStyle& style) {
  return vk::text(shown::lines(text, style.max_lines), style);
}

vk::View clear_box(std::optional<double> width, std::optional<double> height) {
  return vk::fixed(vk::shape(vk::Shape::rect(), kClear), width, height);
}

vk::View on_circle(vk::View label, double size, vk::Color fill) {
  return vk::zstack({}, {vk::fixed(vk::shape(vk::Shape::circle(), fill), size, size), std::move(label)});
}

vk::View full_width(vk::View v) {
  vk::FrameSpec spec;
  spec.max_width = vk::kUnbounded;
  spec.alignment = {vk::HAlign::leading, vk::VAlign::center};
  return vk::frame(std::move(v), spec);
}

// Calls the hook when it is set; an unset hook does nothing.
std::function<void()> sending(const IslandViewModel& model, nlohmann::json action) {
  return [&model, action = std::move(action)] {
    if (model.send) model.send(action);
  };
}

std::string count_text(std::size_t done, std::size_t total) {
  return std::to_string(done) + "/" + std::to_string(total);
}

}  // namespace

EyesLook EyesLook::of(const IslandEyes& eyes) {
  EyesLook look;
  look.enabled = eyes.enabled();
  if (const auto* director = dynamic_cast<const EyesDirector*>(&eyes)) {
    look.asleep = director->asleep();
    look.pose = director->frame().pose();
    look.live_pose = [weak = director->weak_from_this(), pose = look.pose] {
      auto alive = weak.lock();
      return alive ? alive->frame().pose() : pose;
    };
  }
  return look;
}

vk::SurfaceServices surface_services(const IslandController& controller) {
  const IslandPorts& ports = controller.ports();
  vk::SurfaceServices services;
  services.copy = ports.copy_text;
  services.paste = ports.paste_text;
  services.open_link = ports.open_link;
  services.make_key = [weak = controller.weak_from_this()] {
    if (const auto held = weak.lock(); held && held->panel()) held->panel()->make_key();
  };
  return services;
}

double reference_seconds(double unix_seconds) { return unix_seconds - 978307200.0; }

const char* status_word(IslandStatus status) {
  switch (status) {
    case IslandStatus::Idle: return "What can I do for you?";
    case IslandStatus::Listening: return "Listening";
    case IslandStatus::Thinking: return "Thinking";
    case IslandStatus::Working: return "Working";
    case IslandStatus::Speaking: return "Speaking";
    case IslandStatus::NeedsYou: return "Needs you";
  }
  return "";
}

vk::View eyes_view(const island_model::EyePose& pose, const island_model::EyesMetrics& metrics,
                   std::function<island_model::EyePose()> live_pose) {
  const EyePairLayout layout = EyePairLayout::for_metrics(metrics);
  // Laid out without the glow margin, which spills over the neighbours.
  vk::View v = vk::canvas({layout.laid_out_width, layout.laid_out_height},
                          [pose, metrics, layout, live_pose = std::move(live_pose)](vk::Canvas& c, vk::Size) {
                            c.translate(-layout.margin, -layout.margin);
                            eye_painter().draw_pair(c, live_pose ? live_pose() : pose, metrics);
                          });
  v->a11y_hidden = true;
  v->spill = layout.margin;
  return v;
}

vk::View pulsing_dots(const vk::Color& color, double dot, double t) {
  std::vector<vk::View> dots;
  for (int i = 0; i < 3; ++i) {
    const double o = std::max(std::sin(4.2 * t - 0.9 * i), 0.0) * 0.65 + 0.35;
    dots.push_back(vk::fixed(vk::shape(vk::Shape::circle(), color.with_alpha(color.alpha * o)), dot, dot));
  }
  vk::View row = vk::hstack(dot * 0.7, vk::VAlign::center, std::move(dots));
  row->live = true;  // every frame computes its opacities from the time
  return row;
}

vk::View wave_bars(const vk::Color& color, double height, double speed, int count, double t) {
  std::vector<vk::View> bars;
  for (int i = 0; i < count; ++i) {
    const double h = height * (std::abs(std::sin(t * speed * 0.5 + 1.3 * i)) * 0.7 + 0.3);
    vk::View bar = vk::fixed(vk::shape(vk::Shape::capsule(), color), 2.5, h);
    bar->id = "bar." + std::to_string(i);
    bars.push_back(std::move(bar));
  }
  vk::View row = vk::fixed(vk::hstack(2, vk::VAlign::center, std::move(bars)), std::nullopt, height);
  row->live = true;
  return row;
}

vk::View status_indicator(IslandStatus status, double s, double t) {
  switch (status) {
    case IslandStatus::Idle: return vk::symbol("sparkle", s - 1, 600, kWhite.with_alpha(0.72));
    case IslandStatus::Listening: return wave_bars(palette::blue, s, 6, 4, t);
    case IslandStatus::Thinking: return pulsing_dots(kWhite, std::max(s * 0.32, 3.0), t);
    case IslandStatus::Working: return pulsing_dots(palette::green, std::max(s * 0.32, 3.0), t);
    case IslandStatus::Speaking: return wave_bars(palette::purple, s, 9, 4, t);
    case IslandStatus::NeedsYou: return vk::symbol("hand.raised.fill", s, 600, palette::orange);
  }
  return vk::empty();
}

vk::View status_mark(const EyesLook& eyes, IslandStatus status, double size, const island_model::EyesMetrics& metrics,
                     double t) {
  if (eyes.enabled) return eyes_view(eyes.pose, metrics, eyes.live_pose);
  return status_indicator(status, size, t);
}

vk::View collapsed_island(const island_model::IslandState& state, const IslandGeometry& geometry, const EyesLook& eyes,
                          const ViewEnv& env) {
  const double t = reference_seconds(env.unix_seconds);
  const double top = geometry.topHeight;
  const auto metrics = island_model::EyesMetrics::for_height(top);
  vk::View body;
  if (geometry.notchWidth > 0) {
    const bool wings = !(state.status == IslandStatus::Idle && (!eyes.enabled || eyes.asleep));
    std::vector<vk::View> row;
    auto wing = [&](vk::View content) {
      return vk::zstack({}, {clear_box(40, top), content ? std::move(content) : vk::empty()});
    };
    if (wings) row.push_back(wing(status_mark(eyes, state.status, 12, metrics, t)));
    row.push_back(clear_box(geometry.notchWidth, std::nullopt));
    if (wings) {
      vk::View right;
      const auto working = std::find_if(state.jobs.begin(), state.jobs.end(),
                                        [](const auto& j) { return j.state == island_model::JobState::Working; });
      if (working != state.jobs.end() && !working->steps.empty()) {
        right = vk::text(count_text(working->done_step_count(), working->steps.size()), font(11, 600, palette::white60, 0, true));
      } else if (state.status == IslandStatus::NeedsYou) {
        std::size_t attention = 0;
        for (const auto& c : state.cards) attention += c.kind == island_model::CardKind::Approval;
        for (const auto& j : state.jobs) attention += j.state == island_model::JobState::NeedsYou;
        if (attention >= 1) right = vk::text(std::to_string(attention), font(11, 700, palette::orange, 0, true));
      }
      row.push_back(wing(std::move(right)));
    }
    body = vk::fixed(vk::hstack(0, vk::VAlign::center, std::move(row)), std::nullopt, top);
  } else {
    std::vector<vk::View> row;
    row.push_back(status_mark(eyes, state.status, 11, metrics, t));
    if (state.label && state.status != IslandStatus::Idle) {
      vk::FrameSpec spec;
      spec.max_width = 260;
      spec.alignment = {vk::HAlign::leading, vk::VAlign::center};
      row.push_back(vk::frame(state_text(*state.label, font(12, 500, kWhite.with_alpha(0.92), 1)), spec));
    }
    const double pad = state.status != IslandStatus::Idle ? 12 : (eyes.enabled ? 14 : 22);
    body = vk::fixed(vk::padding(vk::hstack(7, vk::VAlign::center, std::move(row)), vk::Edges::hv(pad, 0)), std::nullopt, top);
  }
  body->content_shape = true;
  std::function<void()> expand = env.expand;
  if (!expand) expand = [] { IslandController::shared()->setExpanded(true, true); };
  return vk::button(std::move(body), "collapsed", std::move(expand));
}

vk::View island_button(std::string label, bool primary, std::string id, std::function<void()> action) {
  vk::View face = vk::background(vk::padding(state_text(label, font(12, 600, primary ? kBlack : kWhite)), vk::Edges::hv(12, 6)),
                                 vk::shape(vk::Shape::capsule(), primary ? kWhite : kWhite.with_alpha(0.14)));
  vk::View look = vk::opacity(std::move(face), 1);
  look->pressed_opacity = 0.75;
  return vk::button(std::move(look), std::move(id), std::move(action));
}

vk::View icon_button(std::string symbol, std::string help, std::string id, std::function<void()> action) {
  vk::View b = vk::button(on_circle(vk::symbol(std::move(symbol), 11, 600, palette::white60), 26, palette::white8),
                          std::move(id), std::move(action));
  return vk::with_tooltip(std::move(b), std::move(help));
}

vk::View switch_pill(bool is_on) {
  vk::View track = vk::shape(vk::Shape::capsule(), is_on ? palette::green : kWhite.with_alpha(0.16));
  vk::View knob = vk::padding(vk::fixed(vk::shape(vk::Shape::circle(), kWhite), 14, 14), vk::Edges::all(2));
  knob->id = "knob";
  vk::View pill = vk::zstack({is_on ? vk::HAlign::trailing : vk::HAlign::leading, vk::VAlign::center}, {track, knob});
  vk::View framed = vk::fixed(std::move(pill), 30, 18);
  // The knob slides and the track changes colour whatever the change carries.
  framed->animation = vk::Animation::ease_out(0.12);
  return framed;
}

vk::View setting_row(std::string symbol, std::string title, bool is_on, std::string id, std::function<void()> toggle,
                     const island_model::IslandTexts& tr) {
  vk::View label = vk::padding(
      vk::hstack(10, vk::VAlign::center,
                 {vk::fixed(vk::symbol(std::move(symbol), 11, 600, palette::white60), 16, std::nullopt),
                  vk::text(title, font(13, 400, kWhite)), vk::spacer(8), switch_pill(is_on)}),
      {5, 0, 5, 0});
  label->content_shape = true;
  vk::View row = vk::button(std::move(label), std::move(id), std::move(toggle));
  row->a11y_label = std::move(title);
  row->a11y_value = tr(is_on ? "On" : "Off");
  return row;
}

vk::View settings_panel(const IslandViewModel& model) {
  const auto& state = model.state();
  const auto& tr = state.texts;
  const bool eyes_on = model.eyes().enabled();
  vk::View divider = vk::padding(vk::fixed(vk::shape(vk::Shape::rect(), kWhite.with_alpha(0.1)), std::nullopt, 1), {4, 0, 4, 0});
  vk::View buttons = vk::padding(
      vk::hstack(8, vk::VAlign::center,
                 {island_button(tr("Use the bar instead"), false, "settings.use_bar", sending(model, actions::use_bar())),
                  island_button(tr("All settings"), false, "settings.all", sending(model, actions::open_settings()))}),
      {2, 0, 0, 0});
  vk::View column = vk::vstack(
      2, vk::HAlign::leading,
      {setting_row("mic", tr("Hands-free voice"), state.voiceOn, "row.voice", sending(model, actions::voice()), tr),
       setting_row("speaker.wave.2", tr("Speak replies"), state.speakReplies, "row.speak",
                   sending(model, actions::speak_replies_setting(state)), tr),
       setting_row("eye", tr("Show the eyes"), eyes_on, "row.eyes", sending(model, actions::eyes(eyes_on)), tr),
       full_width(std::move(divider)), std::move(buttons)});
  vk::View panel = vk::background(full_width(vk::padding(std::move(column), vk::Edges::all(12))),
                                  vk::shape(vk::Shape::rounded(14), palette::white7));
  panel->id = "settings";
  return panel;
}

vk::Color job_state_color(island_model::JobState state) {
  using island_model::JobState;
  switch (state) {
    case JobState::Working:
    case JobState::Done: return palette::green;
    case JobState::NeedsYou: return palette::orange;
    case JobState::Failed: return palette::red;
    case JobState::Queued:
    case JobState::Stopped: return palette::white55;
  }
  return palette::white55;
}

const char* job_state_word(island_model::JobState state) {
  using island_model::JobState;
  switch (state) {
    case JobState::Working: return "Working";
    case JobState::Queued: return "Queued";
    case JobState::NeedsYou: return "Needs you";
    case JobState::Done: return "Done";
    case JobState::Failed: return "Didn't finish";
    case JobState::Stopped: return "Stopped";
  }
  return "";
}

vk::View job_badge(island_model::JobState state, double t, const island_model::IslandTexts& tr) {
  using island_model::JobState;
  const vk::Color c = job_state_color(state);
  vk::View icon;
  switch (state) {
    case JobState::Working: icon = pulsing_dots(c, 4, t); break;
    case JobState::Queued: icon = vk::symbol("clock", 10, 600, c); break;
    case JobState::NeedsYou: icon = vk::symbol("hand.raised.fill", 10, 600, c); break;
    case JobState::Done: icon = vk::symbol("checkmark", 10, 700, c); break;
    case JobState::Failed: icon = vk::symbol("exclamationmark.triangle.fill", 10, 600, c); break;
    case JobState::Stopped: icon = vk::symbol("stop.fill", 9, 600, c); break;
  }
  return vk::hstack(6, vk::VAlign::center, {std::move(icon), vk::text(tr(job_state_word(state)), font(11, 600, c))});
}

vk::View step_row(const island_model::IslandStep& step) {
  using island_model::StepState;
  const char* symbol = step.state == StepState::Pending ? "circle" : step.state == StepState::Active ? "circle.dotted" : "checkmark.circle.fill";
  const vk::Color icon = step.state == StepState::Pending ? palette::white38 : step.state == StepState::Active ? kWhite : palette::green;
  return vk::hstack(8, vk::VAlign::first_baseline,
                    {vk::fixed(vk::symbol(symbol, 11, 600, icon), 14, std::nullopt),
                     state_text(step.text, font(12, step.state == StepState::Active ? 600 : 400,
                                              step.state == StepState::Pending ? palette::white60 : kWhite))});
}

vk::View progress_row(long long done, long long total, const vk::Color& color) {
  const double fraction = total >= 1 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0) : 0.0;
  // The fill follows the width offered at layout time.
  vk::View fill = vk::shape(vk::Shape::custom([fraction](const vk::Rect& r) {
                              return vk::Shape::capsule().in({r.x, r.y, r.width * fraction, r.height});
                            }),
                            color);
  fill->id = "progress.fill";
  vk::FrameSpec wide;
  wide.max_width = vk::kUnbounded;
  wide.height = 4;
  vk::View track = vk::frame(vk::zstack({}, {vk::shape(vk::Shape::capsule(), kWhite.with_alpha(0.1)), fill}), wide);
  track->id = "progress.bar";
  return vk::padding(vk::hstack(10, vk::VAlign::center,
                                {std::move(track), vk::text(std::to_string(done) + "/" + std::to_string(total),
                                                            font(11, 500, palette::white60, 0, true))}),
                     {2, 0, 0, 0});
}

vk::View reply_chevron(bool open) {
  return vk::fixed(vk::symbol(open ? "chevron.up" : "chevron.down", 9, 700, palette::white38), 12, std::nullopt);
}

vk::View job_view(const island_model::IslandJob& job, const IslandViewModel& model, double t) {
  using island_model::JobState;
  const auto& tr = model.state().texts;
  std::vector<vk::View> header{job_badge(job.state, t, tr), vk::spacer(4)};
  if (job.canStop && job.state == JobState::Working) {
    header.push_back(vk::with_tooltip(vk::button(on_circle(vk::symbol("stop.fill", 8, 700, kWhite), 22, kWhite.with_alpha(0.14)),
                                                 "job:" + job.id + ":stop", sending(model, actions::stop(job.id))),
                                      tr("Stop")));
  }
  std::vector<vk::View> column;
  column.push_back(vk::hstack(6, vk::VAlign::center, std::move(header)));
  column.push_back(state_text(job.title, font(14, 600, kWhite)));
  if (job.state == JobState::Working && job.activity) column.push_back(state_text(*job.activity, font(12, 400, palette::white60, 1)));
  if (!job.steps.empty()) {
    std::vector<vk::View> steps;
    for (const auto& step : shown::first(job.steps, shown::kSteps)) steps.push_back(step_row(step));
    column.push_back(vk::padding(vk::vstack(6, vk::HAlign::leading, std::move(steps)), {2, 0, 0, 0}));
    column.push_back(progress_row(static_cast<long long>(job.done_step_count()), static_cast<long long>(job.steps.size()),
                                  job_state_color(job.state)));
  }
  vk::View body = full_width(vk::padding(vk::vstack(8, vk::HAlign::leading, std::move(column)), vk::Edges::all(12)));
  body = vk::background(std::move(body), vk::shape(vk::Shape::rounded(14), palette::white7));
  body->id = "job:" + job.id;
  return body;
}

vk::View finished_job_row(const island_model::IslandJob& job, const IslandViewModel& model, PreviewStates* previews) {
  using island_model::JobState;
  const auto& tr = model.state().texts;
  const bool open = model.openReply() && *model.openReply() == job.id;
  const bool full = job.has_full_reply();
  const char* icon = job.state == JobState::Stopped ? "stop.circle.fill"
                     : job.state == JobState::Failed ? "exclamationmark.triangle.fill"
                                                     : "checkmark.circle.fill";
  std::vector<vk::View> line{vk::fixed(vk::symbol(icon, 11, 600, job_state_color(job.state)), 14, std::nullopt),
                             state_text(job.title, font(12, 500, kWhite.with_alpha(0.85), 1)), vk::spacer(6),
                             vk::text(tr(job_state_word(job.state)),
                                      font(11, 400, job.state == JobState::Failed ? palette::red : palette::white38))};
  if (full) line.push_back(reply_chevron(open));
  std::vector<vk::View> summary{vk::hstack(8, vk::VAlign::center, std::move(line))};
  if (job.result && (!open || job.state == JobState::Failed)) {
    const vk::Color c = job.state == JobState::Stopped ? palette::white60 : job.state == JobState::Failed ? palette::red : kWhite;
    summary.push_back(vk::padding(state_text(*job.result, font(12, 400, c, 2)), {0, 22, 0, 0}));
  }
  vk::View block = vk::vstack(4, vk::HAlign::leading, std::move(summary));
  block->content_shape = true;
  if (full) {
    block = vk::button(std::move(block), "job:" + job.id + ":toggle", [&model, id = job.id] {
      if (model.onToggleReply) model.onToggleReply(id);
    });
    block->tooltip = tr(open ? "Show less" : "Show all of it");
    block->a11y_value = tr(open ? "Open" : "Closed");
  }
  std::vector<vk::View> column{std::move(block)};
  if (open && job.reply) {
    island_model::IslandPreview reply;
    reply.text = *job.reply;
    reply.format = island_model::PreviewFormat::Markdown;
    column.push_back(preview_block(reply, 388, model.replyMaxHeight(), "reply:" + job.id, previews, tr));
  }
  vk::View body = full_width(vk::padding(vk::vstack(6, vk::HAlign::leading, std::move(column)), vk::Edges::hv(12, 9)));
  body = vk::background(std::move(body), vk::shape(vk::Shape::rounded(12), palette::white7));
  body->id = "job:" + job.id;
  return body;
}

vk::View card_view(const island_model::IslandCard& card, const IslandViewModel& model, PreviewStates* previews) {
  using island_model::CardKind;
  const bool asks = card.kind != CardKind::Notice;
  const vk::Color tint = asks ? palette::orange : palette::white60;
  const char* symbol = card.kind == CardKind::Approval ? "hand.raised.fill" : card.kind == CardKind::Chrome ? "globe" : "info.circle.fill";
  const auto& tr = model.state().texts;
  std::string word = tr("Note");
  if (asks) word = card.source ? tr("{source} needs you", {{"source", *card.source}}) : tr("Needs you");
  std::vector<vk::View> column;
  column.push_back(vk::hstack(6, vk::VAlign::center, {vk::symbol(symbol, 10, 600, tint), state_text(word, font(11, 600, tint))}));
  column.push_back(state_text(card.title, font(14, 600, kWhite)));
  if (card.body) column.push_back(state_text(*card.body, font(12, 400, palette::white60)));
  if (card.preview) column.push_back(preview_block(*card.preview, 388, 190, "card:" + card.id, previews, tr));
  if (!card.actions.empty()) {
    std::vector<vk::View> buttons;
    for (const auto& a : shown::first(card.actions, shown::kActions)) {
      buttons.push_back(island_button(a.label, a.style == island_model::ActionStyle::Primary,
                                      "card:" + card.id + ":" + a.id, sending(model, actions::card(card.id, a.id))));
    }
    column.push_back(vk::padding(vk::hstack(8, vk::VAlign::center, std::move(buttons)), {2, 0, 0, 0}));
  }
  vk::View body = full_width(vk::padding(vk::vstack(8, vk::HAlign::leading, std::move(column)), vk::Edges::all(12)));
  body = vk::background(std::move(body), vk::shape(vk::Shape::rounded(14), palette::white7));
  body = vk::overlay(std::move(body), vk::shape(vk::Shape::rounded(14), std::nullopt,
                                                asks ? palette::orange.with_alpha(0.35) : kClear, 1));
  body->id = "card:" + card.id;
  return body;
}

std::optional<std::string> background_detail(const island_model::IslandJob& job, const island_model::IslandTexts& tr) {
  using island_model::JobState;
  switch (job.state) {
    case JobState::Working:
      if (job.activity) return job.activity;
      if (job.agent) return tr("Working as {agent}", {{"agent", *job.agent}});
      return std::nullopt;
    case JobState::Queued: return tr("Starts when one of the others finishes");
    case JobState::NeedsYou: return std::nullopt;
    case JobState::Done:
    case JobState::Failed:
    case JobState::Stopped: return job.result;
  }
  return std::nullopt;
}

vk::View background_job_row(const island_model::IslandJob& job, const IslandViewModel& model, PreviewStates* previews,
                            double t) {
  using island_model::JobState;
  const auto& tr = model.state().texts;
  const bool finished = job.is_finished();
  const bool open = model.openReply() && *model.openReply() == job.id;
  const std::string id = "job:" + job.id;
  std::vector<vk::View> header{job_badge(job.state, t, tr), state_text(job.title, font(13, 600, kWhite, 1)), vk::spacer(6)};
  if (job.state == JobState::Working && !job.steps.empty()) {
    header.push_back(vk::text(count_text(job.done_step_count(), job.steps.size()), font(11, 500, palette::white60, 0, true)));
  }
  if (finished && job.canOpen) {
    header.push_back(vk::with_tooltip(island_button(tr("Open"), false, id + ":open", sending(model, actions::job_open(job.id))),
                                      tr("Show what it made")));
  }
  if (job.canStop && !finished) {
    header.push_back(vk::with_tooltip(vk::button(on_circle(vk::symbol("stop.fill", 8, 700, kWhite), 22, kWhite.with_alpha(0.14)),
                                                 id + ":stop", sending(model, actions::stop(job.id))),
                                      tr("Stop this job")));
  }
  if (job.has_full_reply()) {
    vk::View chevron = vk::fixed(reply_chevron(open), 22, 22);
    chevron->content_shape = true;  // the whole frame, not just the arrow
    vk::View toggle = vk::button(std::move(chevron), id + ":toggle", [&model, job_id = job.id] {
      if (model.onToggleReply) model.onToggleReply(job_id);
    });
    header.push_back(vk::with_tooltip(std::move(toggle), tr(open ? "Show less" : "Show all of it")));
  }
  std::vector<vk::View> column{vk::hstack(8, vk::VAlign::center, std::move(header))};
  const std::optional<std::string> detail = background_detail(job, tr);
  if (open && job.reply) {
    island_model::IslandPreview reply;
    reply.text = *job.reply;
    reply.format = island_model::PreviewFormat::Markdown;
    column.push_back(preview_block(reply, 388, model.replyMaxHeight(), "reply:" + job.id, previews, tr));
  } else if (detail) {
    vk::View line = state_text(*detail, finished ? font(12, 400, kWhite, 2) : font(12, 400, palette::white60, 1));
    line->id = id + ":detail";
    column.push_back(std::move(line));
  }
  if (job.state == JobState::NeedsYou && job.question) {
    column.push_back(state_text(*job.question, font(13, 400, kWhite)));
    const auto& target = model.state().replyTo;
    if (!(target && target->jobId == job.id)) {
      // The view model is the controller's own; the views see it read-only.
      auto* writable = const_cast<IslandViewModel*>(&model);
      column.push_back(island_button(tr("Answer"), true, id + ":answer", [writable, job_id = job.id] {
        if (writable->send) writable->send(actions::reply_target(job_id));
        writable->request_focus();
      }));
    }
  }
  if (job.note) {
    const vk::Color tint = palette::orange.with_alpha(0.9);
    column.push_back(vk::hstack(4, vk::VAlign::center, {vk::symbol("hand.point.up.left", 11, 400, tint),
                                                        state_text(*job.note, font(11, 400, tint, 2))}));
  }
  vk::View body = full_width(vk::padding(vk::vstack(6, vk::HAlign::leading, std::move(column)), vk::Edges::hv(12, 10)));
  body = vk::background(std::move(body), vk::shape(vk::Shape::rounded(12), palette::white7));
  body = vk::overlay(std::move(body), vk::shape(vk::Shape::rounded(12), std::nullopt,
                                                job.state == JobState::NeedsYou ? palette::orange.with_alpha(0.35) : kClear, 1));
  body->id = id;
  return body;
}

vk::View reply_chip(const island_model::IslandReplyTarget& target, const IslandViewModel& model) {
  const vk::Color tint = palette::orange;
  const auto& tr = model.state().texts;
  vk::View close = vk::button(on_circle(vk::symbol("xmark", 8, 700, tint), 16, kWhite.with_alpha(0.12)), "reply_chip.close",
                              sending(model, actions::reply_target(std::nullopt)));
  vk::View row = vk::hstack(6, vk::VAlign::center,
                            {vk::symbol("arrowshape.turn.up.left.fill", 9, 600, tint),
                             state_text(tr("Answering {title}", {{"title", target.title}}), font(11, 600, tint, 1)),
                             vk::with_tooltip(std::move(close), tr("Talk to Talvex instead"))});
  vk::View chip = vk::background(vk::padding(std::move(row), {3, 10, 3, 4}), vk::shape(vk::Shape::capsule(), tint.with_alpha(0.14)));
  chip->id = "reply_chip";
  return chip;
}

vk::View expanded_island(const IslandViewModel& model, const ViewEnv& env) {
  const auto& state = model.state();
  const auto& tr = state.texts;
  const double t = reference_seconds(env.unix_seconds);
  vk::View mark = vk::frame(status_mark(EyesLook::of(model.eyes()), state.status, 14, {18, 6}, t),
                            {std::nullopt, std::nullopt, 22, std::nullopt, 22, std::nullopt, {}});
  vk::View titles = vk::vstack(2, vk::HAlign::leading,
                               {state_text(state.greeting.value_or("Talvex"), font(15, 600, kWhite)),
                                state_text(state.summary ? *state.summary : tr(status_word(state.status)),
                                         font(12, 400, palette::white60))});
  // The view model is the controller's own, never a constant; the views see
  // it read-only.
  auto* writable = const_cast<IslandViewModel*>(&model);
  vk::View header = vk::hstack(
      10, vk::VAlign::center,
      {std::move(mark), std::move(titles), vk::spacer(8),
       icon_button("gearshape", tr("Settings"), "header.settings",
                   [writable] {
                     if (writable->onToggleSettings) writable->onToggleSettings();
                     else writable->set_show_settings(!writable->showSettings(), true);
                   }),
       icon_button("macwindow", tr("Open the full Talvex bar"), "header.open_bar", sending(model, actions::open_bar())),
       icon_button("chevron.up", tr("Close"), "header.close", [&model] {
         if (model.onCollapse) model.onCollapse();
       })});
  header->id = "header";
  std::vector<vk::View> column;
  column.push_back(std::move(header));
  if (model.showSettings()) column.push_back(settings_panel(model));
  for (const auto& card : shown::first(state.cards, shown::kCards)) column.push_back(card_view(card, model, env.previews));
  for (const auto& job : shown::first(state.jobs, shown::kJobs)) {
    if (job.background) column.push_back(background_job_row(job, model, env.previews, t));
    else column.push_back(job.is_finished() ? finished_job_row(job, model, env.previews) : job_view(job, model, t));
  }
  column.push_back(composer(model));
  const double top = model.geometry().notchWidth > 0 ? model.geometry().topHeight + 6 : 14;
  vk::View padded = vk::padding(vk::vstack(12, vk::HAlign::leading, std::move(column)), {top, 16, 16, 16});
  return vk::fixed(std::move(padded), 444, std::nullopt, {vk::HAlign::leading, vk::VAlign::top});
}

vk::View island_content(const IslandViewModel& model, const ViewEnv& env) {
  vk::View v;
  if (model.expanded()) {
    v = expanded_island(model, env);
    v->transition = {0.18, 0.06};
  } else {
    v = collapsed_island(model.state(), model.geometry(), EyesLook::of(model.eyes()), env);
    v->transition = {0.12, 0};
  }
  return v;
}

vk::View root_view(const IslandViewModel& model, const ViewEnv& env) {
  const Size size = model.shapeSize();
  const bool expanded = model.expanded();
  vk::View outline = island_outline(expanded, size.width, size.height);
  vk::View content = island_content(model, env);
  const vk::Size ideal = vk::fitting_size(content);
  vk::View placed = vk::fixed(vk::fixed(std::move(content), ideal.width, ideal.height), std::max(size.width - 16, 0.0),
                              size.height, {vk::HAlign::center, vk::VAlign::top});
  vk::View stack = vk::zstack({vk::HAlign::center, vk::VAlign::top},
                              {std::move(outline), vk::clip(std::move(placed), false)});
  vk::FrameSpec all;
  all.max_width = vk::kUnbounded;
  all.max_height = vk::kUnbounded;
  all.alignment = {vk::HAlign::center, vk::VAlign::top};
  vk::View root = vk::frame(std::move(stack), all);
  const bool eyes_on = model.eyes().enabled();
  const auto& tr = model.state().texts;
  root->menu = {
      {tr("Open the Talvex bar"), model.send ? sending(model, actions::open_bar()) : std::function<void()>{}},
      {tr("Use the bar instead of the island"), model.send ? sending(model, actions::use_bar()) : std::function<void()>{}},
      {tr(eyes_on ? "Hide the eyes" : "Show the eyes"), model.send ? sending(model, actions::eyes(eyes_on)) : std::function<void()>{}},
  };
  return root;
}

Size content_size(const IslandViewModel& model) {
  const vk::Size s = vk::fitting_size(island_content(model, {}));
  return {s.width, s.height};
}

}  // namespace talvex::island
