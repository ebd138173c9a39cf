#include "island/composer.h"

#include <optional>
#include <utility>

#include "common/unicode.h"
#include "island/actions.h"
#include "island/island_shape.h"
#include "island/shown.h"
#include "island/views.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;

constexpr vk::Color kWhite{1, 1, 1, 1};
constexpr vk::Color kBlack{0, 0, 0, 1};

vk::View round_button(vk::View symbol, vk::Color fill, std::string id, std::function<void()> action) {
  vk::View face = vk::zstack({}, {vk::fixed(vk::shape(vk::Shape::circle(), fill), 24, 24), std::move(symbol)});
  return vk::button(vk::fixed(std::move(face), 24, 24), std::move(id), std::move(action));
}

}  // namespace

std::string composer_placeholder(const island_model::IslandState& state) {
  if (state.replyTo) return state.texts("Answer {title}...", {{"title", state.replyTo->title}});
  if (state.placeholder) return *state.placeholder;
  return state.texts("Ask me anything...");
}

bool can_submit(std::string_view draft) { return !unicode::trim(unicode::to_utf8_lossy(draft)).empty(); }

void submit_draft(IslandViewModel& model) {
  const std::optional<nlohmann::json> action = actions::submit(model.draft(), model.state());
  if (!action) return;
  if (model.send) model.send(*action);
  model.set_draft({});
}

vk::View composer(const IslandViewModel& model) {
  // The model is the controller's own; the views see it read-only.
  auto* writable = const_cast<IslandViewModel*>(&model);
  const auto& state = model.state();

  vk::TextStyle style;
  style.font = {13, 400, false, false};
  style.color = kWhite;
  vk::FieldSpec spec;
  spec.text = model.draft();
  spec.placeholder = shown::lines(composer_placeholder(state), 1);
  spec.placeholder_color = palette::white38;
  spec.focus_request = model.focusRequest();
  spec.on_change = [writable](const std::string& text) { writable->set_draft(text); };
  spec.on_submit = [writable] { submit_draft(*writable); };
  spec.on_exit = [writable] {
    if (writable->onCollapse) writable->onCollapse();
  };
  spec.on_focus = [writable](bool focused) { writable->set_composer_focused(focused); };
  vk::View field = vk::text_field(kComposerField, std::move(spec), style);

  const bool voice = state.voiceOn;
  vk::View mic = round_button(vk::symbol(voice ? "mic.fill" : "mic", 12, 600, voice ? kBlack : palette::white60),
                              voice ? kWhite : kWhite.with_alpha(0.1), "composer.mic", [writable] {
                                if (writable->send) writable->send(actions::voice());
                              });
  mic = vk::with_tooltip(std::move(mic), state.texts(voice ? "Stop listening" : "Talk to Talvex"));

  const bool ready = can_submit(model.draft());
  vk::View send = round_button(vk::symbol("arrow.up", 11, 700, ready ? kBlack : palette::white38),
                               ready ? kWhite : kWhite.with_alpha(0.1), "composer.send",
                               [writable] { submit_draft(*writable); });
  send->disabled = !ready;

  vk::View row = vk::hstack(8, vk::VAlign::center, {std::move(field), std::move(mic), std::move(send)});
  row = vk::background(vk::padding(std::move(row), {6, 14, 6, 6}), vk::shape(vk::Shape::capsule(), palette::white8));
  row->id = "composer.row";

  std::vector<vk::View> column;
  if (state.replyTo) column.push_back(reply_chip(*state.replyTo, model));
  column.push_back(std::move(row));
  vk::View v = vk::vstack(6, vk::HAlign::leading, std::move(column));
  v->id = "composer";
  return v;
}

}  // namespace talvex::island
