#include "island_model/state.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "island_model/text.h"

namespace talvex::island_model {
namespace {

IslandState decode(const std::string& text) { return IslandState::decode(text); }

TEST(IslandStateDecode, EdgeCases) {
  struct Case {
    const char* name;
    std::string json;
    std::function<void(const IslandState&)> check;
  };
  const IslandState empty;
  const std::vector<Case> cases = {
      {"not JSON", "{status", [&](const IslandState& s) { EXPECT_EQ(s, empty); }},
      {"empty text", "", [&](const IslandState& s) { EXPECT_EQ(s, empty); }},
      {"array", "[]", [&](const IslandState& s) { EXPECT_EQ(s, empty); }},
      {"number", "5", [&](const IslandState& s) { EXPECT_EQ(s, empty); }},
      {"invalid UTF-8", "{\"label\": \"a\xff\"}", [&](const IslandState& s) { EXPECT_EQ(s, empty); }},
      {"wrong case status", R"({"status": "Thinking"})",
       [](const IslandState& s) { EXPECT_EQ(s.status, IslandStatus::Idle); }},
      {"numeric status", R"({"status": 3})", [](const IslandState& s) { EXPECT_EQ(s.status, IslandStatus::Idle); }},
      {"needs_you", R"({"status": "needs_you"})",
       [](const IslandState& s) { EXPECT_EQ(s.status, IslandStatus::NeedsYou); }},
      {"label trimmed", "{\"label\": \"  Hello \\n\"}", [](const IslandState& s) { EXPECT_EQ(s.label, "Hello"); }},
      {"label of unicode blanks", "{\"label\": \"\\u00a0\\u2003 \\u3000\"}",
       [](const IslandState& s) { EXPECT_EQ(s.label, std::nullopt); }},
      {"label a number", R"({"label": 7})", [](const IslandState& s) { EXPECT_EQ(s.label, std::nullopt); }},
      {"jobs holding a number", R"({"jobs": [{"id": "a", "title": "A"}, 5]})",
       [](const IslandState& s) { EXPECT_TRUE(s.jobs.empty()); }},
      {"a blank job id", R"({"jobs": [{"id": "a", "title": "A"}, {"id": " ", "title": "B"}]})",
       [](const IslandState& s) {
         ASSERT_EQ(s.jobs.size(), 1u);
         EXPECT_EQ(s.jobs[0].id, "a");
         EXPECT_EQ(s.jobs[0].state, JobState::Working);
       }},
      {"job state wrong case", R"({"jobs": [{"id": "a", "title": "A", "state": "Done"}]})",
       [](const IslandState& s) { EXPECT_EQ(s.jobs.at(0).state, JobState::Working); }},
      {"three steps", R"({"jobs": [{"id": "a", "title": "A", "steps": [
          {"text": "", "state": "done"}, {"text": " b ", "state": "done", "id": 9}, {"text": "c", "state": "later"}]}]})",
       [](const IslandState& s) {
         const auto& steps = s.jobs.at(0).steps;
         ASSERT_EQ(steps.size(), 2u);
         EXPECT_EQ(steps[0], (IslandStep{1, "b", StepState::Done}));
         EXPECT_EQ(steps[1], (IslandStep{2, "c", StepState::Pending}));
         EXPECT_EQ(s.jobs[0].done_step_count(), 1u);
       }},
      {"action styles", R"({"cards": [{"id": "c", "title": "T", "actions": [
          {"id": "1", "label": "Yes", "style": "primary"}, {"id": "2", "label": "No", "style": "Primary"},
          {"id": "3", "label": "Later"}, {"id": "4", "label": " "}]}]})",
       [](const IslandState& s) {
         const auto& card = s.cards.at(0);
         EXPECT_EQ(card.kind, CardKind::Notice);
         ASSERT_EQ(card.actions.size(), 3u);
         EXPECT_EQ(card.actions[0].style, ActionStyle::Primary);
         EXPECT_EQ(card.actions[1].style, ActionStyle::Secondary);
         EXPECT_EQ(card.actions[2].style, ActionStyle::Secondary);
       }},
      {"preview kept untrimmed", "{\"cards\": [{\"id\": \"c\", \"title\": \"T\", \"kind\": \"approval\", "
                                 "\"preview\": {\"text\": \"  x\\n\", \"format\": \"yaml\", \"language\": \" sh \"}}]}",
       [](const IslandState& s) {
         const auto& card = s.cards.at(0);
         EXPECT_EQ(card.kind, CardKind::Approval);
         ASSERT_TRUE(card.preview);
         EXPECT_EQ(card.preview->text, "  x\n");
         EXPECT_EQ(card.preview->format, PreviewFormat::Text);
         EXPECT_EQ(card.preview->language, "sh");
       }},
      {"blank preview", "{\"cards\": [{\"id\": \"c\", \"title\": \"T\", \"preview\": {\"text\": \" \\n \\n\"}}]}",
       [](const IslandState& s) { EXPECT_FALSE(s.cards.at(0).preview); }},
      {"preview a string", R"({"cards": [{"id": "c", "title": "T", "preview": "text"}]})",
       [](const IslandState& s) { EXPECT_FALSE(s.cards.at(0).preview); }},
      {"replyTo without title", R"({"replyTo": {"jobId": " j1 "}})",
       [](const IslandState& s) { EXPECT_EQ(s.replyTo, (IslandReplyTarget{"j1", "the job"})); }},
      {"replyTo without jobId", R"({"replyTo": {"title": "T"}})",
       [](const IslandState& s) { EXPECT_FALSE(s.replyTo); }},
      {"replyTo with a blank jobId", R"({"replyTo": {"jobId": "  ", "title": "T"}})",
       [](const IslandState& s) { EXPECT_FALSE(s.replyTo); }},
      {"true as a string", R"({"voiceOn": "true", "speakReplies": true})",
       [](const IslandState& s) {
         EXPECT_FALSE(s.voiceOn);
         EXPECT_TRUE(s.speakReplies);
       }},
      {"one as a boolean", R"({"voiceOn": 1})", [](const IslandState& s) { EXPECT_FALSE(s.voiceOn); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(decode(c.json));
  }
}

TEST(IslandStateDecode, FullStateAndEquality) {
  const std::string text = R"({"status": "working", "label": "L", "greeting": "G", "summary": "S",
    "placeholder": "P", "voiceOn": true, "speakReplies": false, "replyTo": {"jobId": "j", "title": "Job"},
    "jobs": [{"id": "j", "title": "Job", "state": "failed", "activity": "a", "canStop": true, "result": "r",
              "reply": "p", "background": true, "agent": "g", "question": "q", "canOpen": true, "note": "n"}],
    "cards": [{"id": "c", "title": "T", "kind": "chrome", "body": "B", "source": "S",
               "preview": {"text": "x", "format": "markdown"}}], "extra": 1})";
  const IslandState s = decode(text);
  EXPECT_EQ(s.status, IslandStatus::Working);
  EXPECT_EQ(s.placeholder, "P");
  EXPECT_TRUE(s.voiceOn);
  const IslandJob& j = s.jobs.at(0);
  EXPECT_EQ(j.state, JobState::Failed);
  EXPECT_TRUE(j.canStop && j.background && j.canOpen);
  EXPECT_EQ(j.note, "n");
  EXPECT_EQ(s.cards.at(0).kind, CardKind::Chrome);
  EXPECT_EQ(s.cards.at(0).preview->format, PreviewFormat::Markdown);
  EXPECT_EQ(decode(text), s);
  IslandState other = s;
  other.jobs[0].steps.push_back({0, "x", StepState::Active});
  EXPECT_NE(other, s);
}

TEST(IslandStateDecode, PrivacyAndTexts) {
  const IslandState s = decode(R"({"privacy": true, "texts": {"Close": "Schließen", "Stop": "  ", "Open": 3,
    "Copy": " Kopieren\n"}})");
  EXPECT_TRUE(s.privacy);
  // Blank and mistyped texts leave the English; the others are trimmed.
  EXPECT_EQ(s.texts.table, (std::map<std::string, std::string, std::less<>>{{"Close", "Schließen"}, {"Copy", "Kopieren"}}));
  EXPECT_FALSE(decode(R"({"privacy": "true"})").privacy);
  EXPECT_TRUE(decode(R"({"texts": ["Close"]})").texts.table.empty());
  // A change of language alone is a new state.
  EXPECT_NE(decode(R"({"texts": {"Close": "Cerrar"}})"), decode(R"({"texts": {"Close": "Schließen"}})"));
}

TEST(IslandTexts, TranslatedAndFilledIn) {
  IslandTexts texts;
  texts.table = {{"Answering {title}", "Antwort an {title}"}, {"Note", "Notiz"}, {"Half {open", "Halb {offen"}};
  struct Case {
    const char* english;
    std::string title;
    std::string shown;
  };
  for (const Case& c : {Case{"Note", "", "Notiz"}, Case{"Not in the table", "", "Not in the table"},
                        Case{"Answering {title}", "Report", "Antwort an Report"},
                        // The value is not read again for names.
                        Case{"Answering {title}", "{title} {x}", "Antwort an {title} {x}"},
                        Case{"Working as {agent}", "Report", "Working as {agent}"},
                        Case{"Half {open", "Report", "Halb {offen"}}) {
    EXPECT_EQ(texts(c.english, {{"title", c.title}}), c.shown) << c.english;
  }
}

TEST(IslandEnumerations, RawValuesRoundTrip) {
  for (auto v : {IslandStatus::Idle, IslandStatus::Listening, IslandStatus::Thinking, IslandStatus::Working,
                 IslandStatus::Speaking, IslandStatus::NeedsYou})
    EXPECT_EQ(status_from_raw(raw_value(v)), v);
  EXPECT_EQ(raw_value(IslandStatus::NeedsYou), "needs_you");
  EXPECT_EQ(raw_value(JobState::NeedsYou), "needs_you");
  EXPECT_EQ(job_state_from_raw("stopped"), JobState::Stopped);
  EXPECT_EQ(step_state_from_raw("active"), StepState::Active);
  EXPECT_EQ(card_kind_from_raw("Notice"), std::nullopt);
  EXPECT_EQ(action_style_from_raw("secondary"), ActionStyle::Secondary);
  EXPECT_EQ(preview_format_from_raw("code"), PreviewFormat::Code);
}

IslandJob job(JobState state, std::optional<std::string> reply, std::optional<std::string> result = std::nullopt) {
  IslandJob j;
  j.id = "j";
  j.title = "t";
  j.state = state;
  j.reply = std::move(reply);
  j.result = std::move(result);
  return j;
}

TEST(IslandJob, HasFullReply) {
  const std::string e_acute = "e\xCC\x81";  // e and a combining acute: one character
  std::string combining;
  for (int i = 0; i < 131; ++i) combining += e_acute;
  struct Case {
    const char* name;
    IslandJob job;
    bool full;
  };
  const std::vector<Case> cases = {
      {"done, 130 characters", job(JobState::Done, std::string(130, 'a')), false},
      {"done, 131 characters", job(JobState::Done, std::string(131, 'a')), true},
      {"done, 130 combined characters", job(JobState::Done, combining.substr(e_acute.size())), false},
      {"done, 131 combined characters", job(JobState::Done, combining), true},
      {"done, short with a line feed", job(JobState::Done, "a\nb"), true},
      {"stopped, 131 characters", job(JobState::Stopped, std::string(131, 'a')), true},
      {"failed, reply equals result", job(JobState::Failed, "x", "x"), false},
      {"failed, reply without result", job(JobState::Failed, "x"), true},
      {"failed, reply differs from result", job(JobState::Failed, "x", "y"), true},
      {"working, long reply", job(JobState::Working, std::string(300, 'a')), false},
      {"done without reply", job(JobState::Done, std::nullopt, std::string(300, 'a')), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.job.has_full_reply(), c.full) << c.name;
}

TEST(GraphemeCount, CountsClusters) {
  EXPECT_EQ(grapheme_count(""), 0u);
  EXPECT_EQ(grapheme_count("abc"), 3u);
  EXPECT_EQ(grapheme_count("e\xCC\x81"), 1u);
  EXPECT_EQ(grapheme_count("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // a thumb with a skin tone
  EXPECT_EQ(grapheme_count("a\xff"), 2u);
}

}  // namespace
}  // namespace talvex::island_model
