#include "island_model/state.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "island_model/text.h"

namespace talvex::island_model {
namespace {

using nlohmann::json;

template <typename E, std::size_t N>
using Words = std::array<std::pair<E, std::string_view>, N>;

constexpr Words<IslandStatus, 6> kStatusWords{{{IslandStatus::Idle, "idle"},
                                               {IslandStatus::Listening, "listening"},
                                               {IslandStatus::Thinking, "thinking"},
                                               {IslandStatus::Working, "working"},
                                               {IslandStatus::Speaking, "speaking"},
                                               {IslandStatus::NeedsYou, "needs_you"}}};
constexpr Words<JobState, 6> kJobWords{{{JobState::Working, "working"},
                                        {JobState::Queued, "queued"},
                                        {JobState::NeedsYou, "needs_you"},
                                        {JobState::Done, "done"},
                                        {JobState::Failed, "failed"},
                                        {JobState::Stopped, "stopped"}}};
constexpr Words<StepState, 3> kStepWords{
    {{StepState::Pending, "pending"}, {StepState::Active, "active"}, {StepState::Done, "done"}}};
constexpr Words<CardKind, 3> kKindWords{
    {{CardKind::Approval, "approval"}, {CardKind::Chrome, "chrome"}, {CardKind::Notice, "notice"}}};
constexpr Words<ActionStyle, 2> kStyleWords{{{ActionStyle::Primary, "primary"}, {ActionStyle::Secondary, "secondary"}}};
constexpr Words<PreviewFormat, 3> kFormatWords{
    {{PreviewFormat::Code, "code"}, {PreviewFormat::Text, "text"}, {PreviewFormat::Markdown, "markdown"}}};

template <typename E, std::size_t N>
std::string_view word_of(const Words<E, N>& words, E v) {
  for (const auto& [e, w] : words)
    if (e == v) return w;
  return {};
}

template <typename E, std::size_t N>
std::optional<E> from_word(const Words<E, N>& words, std::string_view raw) {
  for (const auto& [e, w] : words)
    if (w == raw) return e;
  return std::nullopt;
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json& object, const char* key) { return trimmed_text(member(object, key)); }

bool flag_of(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

// The enumeration rule: an exact raw value, else the default.
template <typename E>
E enum_of(const json& object, const char* key, std::optional<E> (*parse)(std::string_view), E fallback) {
  const json* v = member(object, key);
  if (!v || !v->is_string()) return fallback;
  return parse(v->get_ref<const std::string&>()).value_or(fallback);
}

// The list rule: an array of objects only; one other element empties it.
template <typename T, typename Decode>
std::vector<T> list_of(const json& object, const char* key, Decode decode) {
  std::vector<T> out;
  const json* v = member(object, key);
  if (!v || !v->is_array()) return out;
  if (!std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_object(); })) return out;
  std::int64_t position = 0;
  for (const json& element : *v) {
    if (auto item = decode(element, position)) out.push_back(std::move(*item));
    ++position;
  }
  return out;
}

std::optional<IslandStep> decode_step(const json& object, std::int64_t position) {
  auto text = text_of(object, "text");
  if (!text) return std::nullopt;
  IslandStep step;
  step.id = position;
  step.text = std::move(*text);
  const json* state = member(object, "state");
  if (state && state->is_string()) {
    const auto& word = state->get_ref<const std::string&>();
    if (word == "done") step.state = StepState::Done;
    if (word == "active") step.state = StepState::Active;
  }
  return step;
}

std::optional<IslandPreview> decode_preview(const json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const json* text = member(*value, "text");
  if (!text || !text->is_string()) return std::nullopt;
  const auto& raw = text->get_ref<const std::string&>();
  if (unicode::is_blank(raw)) return std::nullopt;
  IslandPreview preview;
  preview.text = raw;
  preview.format = enum_of(*value, "format", &preview_format_from_raw, PreviewFormat::Text);
  preview.language = text_of(*value, "language");
  return preview;
}

}  // namespace

std::string_view raw_value(IslandStatus v) { return word_of(kStatusWords, v); }
std::string_view raw_value(JobState v) { return word_of(kJobWords, v); }
std::string_view raw_value(StepState v) { return word_of(kStepWords, v); }
std::string_view raw_value(CardKind v) { return word_of(kKindWords, v); }
std::string_view raw_value(ActionStyle v) { return word_of(kStyleWords, v); }
std::string_view raw_value(PreviewFormat v) { return word_of(kFormatWords, v); }
std::optional<IslandStatus> status_from_raw(std::string_view raw) { return from_word(kStatusWords, raw); }
std::optional<JobState> job_state_from_raw(std::string_view raw) { return from_word(kJobWords, raw); }
std::optional<StepState> step_state_from_raw(std::string_view raw) { return from_word(kStepWords, raw); }
std::optional<CardKind> card_kind_from_raw(std::string_view raw) { return from_word(kKindWords, raw); }
std::optional<ActionStyle> action_style_from_raw(std::string_view raw) { return from_word(kStyleWords, raw); }
std::optional<PreviewFormat> preview_format_from_raw(std::string_view raw) { return from_word(kFormatWords, raw); }

std::optional<std::string> trimmed_text(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = unicode::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool IslandJob::is_finished() const {
  return state == JobState::Done || state == JobState::Failed || state == JobState::Stopped;
}

std::size_t IslandJob::done_step_count() const {
  return static_cast<std::size_t>(
      std::count_if(steps.begin(), steps.end(), [](const IslandStep& s) { return s.state == StepState::Done; }));
}

bool IslandJob::has_full_reply() const {
  if (!is_finished() || !reply) return false;
  if (state == JobState::Failed) return !result || *result != *reply;
  return reply->find('\n') != std::string::npos || grapheme_count(*reply, 131) > 130;
}

std::optional<IslandJob> decode_job(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = text_of(object, "id");
  auto title = text_of(object, "title");
  if (!id || !title) return std::nullopt;
  IslandJob job;
  job.id = std::move(*id);
  job.title = std::move(*title);
  job.state = enum_of(object, "state", &job_state_from_raw, JobState::Working);
  job.activity = text_of(object, "activity");
  job.steps = list_of<IslandStep>(object, "steps", decode_step);
  job.canStop = flag_of(object, "canStop");
  job.result = text_of(object, "result");
  job.reply = text_of(object, "reply");
  job.background = flag_of(object, "background");
  job.agent = text_of(object, "agent");
  job.question = text_of(object, "question");
  job.canOpen = flag_of(object, "canOpen");
  job.note = text_of(object, "note");
  return job;
}

std::optional<IslandCardAction> decode_card_action(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = text_of(object, "id");
  auto label = text_of(object, "label");
  if (!id || !label) return std::nullopt;
  IslandCardAction action;
  action.id = std::move(*id);
  action.label = std::move(*label);
  action.style = enum_of(object, "style", &action_style_from_raw, ActionStyle::Secondary);
  return action;
}

std::optional<IslandCard> decode_card(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = text_of(object, "id");
  auto title = text_of(object, "title");
  if (!id || !title) return std::nullopt;
  IslandCard card;
  card.id = std::move(*id);
  card.title = std::move(*title);
  card.kind = enum_of(object, "kind", &card_kind_from_raw, CardKind::Notice);
  card.body = text_of(object, "body");
  card.actions =
      list_of<IslandCardAction>(object, "actions", [](const json& e, std::int64_t) { return decode_card_action(e); });
  card.preview = decode_preview(member(object, "preview"));
  card.source = text_of(object, "source");
  return card;
}

std::string IslandTexts::operator()(std::string_view english) const {
  const auto found = table.find(english);
  return found != table.end() ? found->second : std::string(english);
}

std::string IslandTexts::operator()(std::string_view english,
                                    std::initializer_list<std::pair<std::string_view, std::string_view>> values) const {
  const std::string pattern = (*this)(english);
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t open = pattern.find('{', at);
    const std::size_t close = open == std::string::npos ? open : pattern.find('}', open);
    if (close == std::string::npos) break;
    out.append(pattern, at, open - at);
    const std::string_view name = std::string_view(pattern).substr(open + 1, close - open - 1);
    const auto* value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (value != values.end()) out.append(value->second);
    else out.append(pattern, open, close - open + 1);
    at = close + 1;
  }
  out.append(pattern, std::min(at, pattern.size()));
  return out;
}

namespace {

// Only texts with something in them; a blank one leaves the English.
IslandTexts texts_of(const json* value) {
  IslandTexts texts;
  if (!value || !value->is_object()) return texts;
  for (const auto& [english, shown] : value->items()) {
    if (auto text = trimmed_text(&shown)) texts.table.emplace(english, std::move(*text));
  }
  return texts;
}

}  // namespace

IslandState IslandState::decode(std::string_view json_text) {
  IslandState state;
  const json root = json::parse(json_text.begin(), json_text.end(), nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return state;
  state.status = enum_of(root, "status", &status_from_raw, IslandStatus::Idle);
  state.label = text_of(root, "label");
  state.greeting = text_of(root, "greeting");
  state.summary = text_of(root, "summary");
  state.placeholder = text_of(root, "placeholder");
  state.voiceOn = flag_of(root, "voiceOn");
  state.speakReplies = flag_of(root, "speakReplies");
  state.privacy = flag_of(root, "privacy");
  state.unsent = text_of(root, "unsent");
  state.texts = texts_of(member(root, "texts"));
  if (const json* reply_to = member(root, "replyTo"); reply_to && reply_to->is_object()) {
    if (auto job_id = text_of(*reply_to, "jobId")) {
      IslandReplyTarget target;
      target.jobId = std::move(*job_id);
      if (auto title = text_of(*reply_to, "title")) target.title = std::move(*title);
      state.replyTo = std::move(target);
    }
  }
  state.jobs = list_of<IslandJob>(root, "jobs", [](const json& e, std::int64_t) { return decode_job(e); });
  state.cards = list_of<IslandCard>(root, "cards", [](const json& e, std::int64_t) { return decode_card(e); });
  return state;
}

}  // namespace talvex::island_model
