#pragma once
// What the web UI tells the island to show: one state value with its jobs,
// steps, cards, card actions, previews and reply target, read leniently from
// JSON. Reading never fails: wrong types, blank texts and unknown words fall
// back to defaults, and anything but a JSON object gives the empty state.
//
// Enumerator names stay clear of the X11 macros (None, True, Status, ...),
// since platform code may include both.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace talvex::island_model {

enum class IslandStatus { Idle, Listening, Thinking, Working, Speaking, NeedsYou };
enum class JobState { Working, Queued, NeedsYou, Done, Failed, Stopped };
enum class StepState { Pending, Active, Done };
enum class CardKind { Approval, Chrome, Notice };
enum class ActionStyle { Primary, Secondary };
enum class PreviewFormat { Code, Text, Markdown };

// Raw values: exact, case-sensitive words.
std::string_view raw_value(IslandStatus v);
std::string_view raw_value(JobState v);
std::string_view raw_value(StepState v);
std::string_view raw_value(CardKind v);
std::string_view raw_value(ActionStyle v);
std::string_view raw_value(PreviewFormat v);
std::optional<IslandStatus> status_from_raw(std::string_view raw);
std::optional<JobState> job_state_from_raw(std::string_view raw);
std::optional<StepState> step_state_from_raw(std::string_view raw);
std::optional<CardKind> card_kind_from_raw(std::string_view raw);
std::optional<ActionStyle> action_style_from_raw(std::string_view raw);
std::optional<PreviewFormat> preview_format_from_raw(std::string_view raw);

struct IslandStep {
  std::int64_t id = 0;  // position in the "steps" array, dropped elements counted
  std::string text;
  StepState state = StepState::Pending;
  bool operator==(const IslandStep&) const = default;
};

struct IslandJob {
  std::string id;
  std::string title;
  JobState state = JobState::Working;
  std::optional<std::string> activity;
  std::vector<IslandStep> steps;
  bool canStop = false;
  std::optional<std::string> result;
  std::optional<std::string> reply;
  bool background = false;
  std::optional<std::string> agent;
  std::optional<std::string> question;
  bool canOpen = false;
  std::optional<std::string> note;
  bool operator==(const IslandJob&) const = default;

  bool is_finished() const;
  std::size_t done_step_count() const;
  // The reply is worth its own block: finished with a reply that a failed
  // job's result does not repeat, or (done, stopped) one longer than 130
  // user-perceived characters or holding a line feed.
  bool has_full_reply() const;
};

struct IslandCardAction {
  std::string id;
  std::string label;
  ActionStyle style = ActionStyle::Secondary;
  bool operator==(const IslandCardAction&) const = default;
};

struct IslandPreview {
  std::string text;  // exactly as sent
  PreviewFormat format = PreviewFormat::Text;
  std::optional<std::string> language;
  bool operator==(const IslandPreview&) const = default;
};

struct IslandCard {
  std::string id;
  CardKind kind = CardKind::Notice;
  std::string title;
  std::optional<std::string> body;
  std::vector<IslandCardAction> actions;
  std::optional<IslandPreview> preview;
  std::optional<std::string> source;
  bool operator==(const IslandCard&) const = default;
};

struct IslandReplyTarget {
  std::string jobId;
  std::string title = "the job";
  bool operator==(const IslandReplyTarget&) const = default;
};

// The island's own fixed texts in the person's language, as the pages send
// them: the English text is the key, and one the table lacks stays English.
struct IslandTexts {
  std::map<std::string, std::string, std::less<>> table;

  std::string operator()(std::string_view english) const;
  // Each "{name}" of the text is given its value; the values themselves are
  // not read again, so a title with braces stays as it is.
  std::string operator()(std::string_view english,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> values) const;
  bool operator==(const IslandTexts&) const = default;
};

struct IslandState {
  IslandStatus status = IslandStatus::Idle;
  std::optional<std::string> label;
  std::optional<std::string> greeting;
  std::optional<std::string> summary;
  std::vector<IslandJob> jobs;
  std::vector<IslandCard> cards;
  std::optional<std::string> placeholder;
  bool voiceOn = false;
  bool speakReplies = false;
  std::optional<IslandReplyTarget> replyTo;
  // Privacy mode is on: nothing is watched, and the eyes stay closed.
  bool privacy = false;
  // A typed request the assistant could not take, handed back to the
  // composer so it is not lost.
  std::optional<std::string> unsent;
  IslandTexts texts;
  bool operator==(const IslandState&) const = default;

  // From the UTF-8 JSON text of one update; never fails.
  static IslandState decode(std::string_view json_text);
};

// The element decoders; none when a required text is missing or blank.
std::optional<IslandJob> decode_job(const nlohmann::json& object);
std::optional<IslandCard> decode_card(const nlohmann::json& object);
std::optional<IslandCardAction> decode_card_action(const nlohmann::json& object);

// A JSON string trimmed of white space at both ends; none when it is not a
// string or nothing is left. `value` may be null for a missing key.
std::optional<std::string> trimmed_text(const nlohmann::json* value);

}  // namespace talvex::island_model
