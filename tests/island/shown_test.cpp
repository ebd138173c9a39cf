// Huge states lay out no more than a screen of them: every text and list is
// cut before layout, while the state keeps what the page sent.

#include "island/shown.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "island/eyes.h"
#include "island/preview.h"
#include "island/views.h"
#include "viewkit/text.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;
using island_model::IslandState;
using island_model::JobState;

TEST(Shown, CutsAtLinesOrCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t lines;
    std::size_t chars;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"within both", "a\nb", 2, 3, "a\nb"},
      {"one line too many", "a\nb\nc", 2, 10, "a\nb\xE2\x80\xA6"},
      {"one character too many", "abcd", 5, 3, "abc\xE2\x80\xA6"},
      {"CR LF ends one line", "a\r\nb", 2, 10, "a\r\nb"},
      {"a lone CR ends a line", "a\rb\rc", 2, 10, "a\rb\xE2\x80\xA6"},
      {"U+2029 ends a line", "a\xE2\x80\xA9" "b", 1, 10, "a\xE2\x80\xA6"},
      {"characters, not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9", 1, 2, "\xC3\xA9\xC3\xA9\xE2\x80\xA6"},
      {"empty", "", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown::cut(c.text, c.lines, c.chars), c.shown);
  }
  // A text limited to n lines keeps one more, so its layout still ends in
  // an ellipsis.
  EXPECT_EQ(shown::lines("a\nb\nc\nd", 2), "a\nb\nc\xE2\x80\xA6");
  EXPECT_EQ(shown::lines(std::string(1000, 'x'), 1).size(), 2 * shown::kLineChars + shown::kMore.size());
}

std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

constexpr std::size_t kMB = 1 << 20;

island_model::IslandJob job(std::string id, JobState state) {
  island_model::IslandJob j;
  j.id = std::move(id);
  j.title = "Job";
  j.state = state;
  return j;
}

island_model::IslandCard card(std::string id) {
  island_model::IslandCard c;
  c.id = std::move(id);
  c.kind = island_model::CardKind::Approval;
  c.title = "Card";
  return c;
}

island_model::IslandCard previewing(island_model::PreviewFormat format, std::string text) {
  island_model::IslandCard c = card("c");
  c.preview = island_model::IslandPreview{std::move(text), format, std::nullopt};
  return c;
}

struct Oversized {
  const char* name;
  std::function<IslandState()> state;
  bool expanded = true;
  std::optional<std::string> open_reply = std::nullopt;
};

struct LaidOut {
  std::size_t texts = 0;  // text views
  std::size_t chars = 0;  // their bytes
};

LaidOut laid_out(const vk::View& tree) {
  LaidOut out;
  vk::walk(tree, [&](const vk::Node& n) {
    if (n.kind != vk::Node::Kind::text) return;
    ++out.texts;
    out.chars += n.text.string().size();
  });
  return out;
}

// More than the largest of the cuts lays out together: a whole screen of
// lines of code is the most.
constexpr std::size_t kMostChars = shown::kPreviewLines * (shown::kCodeLineChars + 3) + 4 * shown::kChars;
constexpr std::size_t kMostTexts = 1200;

TEST(Shown, OversizedStatesLayOutAScreenOfThemAtMost) {
  const std::vector<Oversized> cases = {
      {"a 10 MB card body",
       [] {
         IslandState s;
         island_model::IslandCard c = card("c");
         c.body = repeated("lorem ipsum ", 10 * kMB);
         s.cards = {c};
         return s;
       }},
      {"a card body of a million lines",
       [] {
         IslandState s;
         island_model::IslandCard c = card("c");
         c.body = repeated("line\n", 5 * kMB);
         s.cards = {c};
         return s;
       }},
      {"a 1 MB plain preview", [] {
         IslandState s;
         s.cards = {previewing(island_model::PreviewFormat::Text, repeated("plain words ", kMB))};
         return s;
       }},
      {"a 1 MB Markdown preview", [] {
         IslandState s;
         s.cards = {previewing(island_model::PreviewFormat::Markdown, repeated("- **item** with `code`\n", kMB))};
         return s;
       }},
      {"a 10 MB code preview", [] {
         IslandState s;
         s.cards = {previewing(island_model::PreviewFormat::Code, repeated("let x = 1;\n", 10 * kMB))};
         return s;
       }},
      {"a code preview of one 10 MB line", [] {
         IslandState s;
         s.cards = {previewing(island_model::PreviewFormat::Code, repeated("x", 10 * kMB))};
         return s;
       }},
      {"100,000 steps", [] {
         IslandState s;
         island_model::IslandJob j = job("j", JobState::Working);
         for (int i = 0; i < 100000; ++i) j.steps.push_back({i, "step " + std::to_string(i), island_model::StepState::Done});
         s.jobs = {j};
         return s;
       }},
      {"10,000 jobs", [] {
         IslandState s;
         for (int i = 0; i < 10000; ++i) {
           island_model::IslandJob j = job("j" + std::to_string(i), i % 2 ? JobState::Done : JobState::Working);
           j.result = "Made it";
           j.background = i % 3 == 0;
           s.jobs.push_back(j);
         }
         return s;
       }},
      {"10,000 cards of 10,000 buttons", [] {
         IslandState s;
         island_model::IslandCard c = card("c");
         for (int i = 0; i < 10000; ++i) c.actions.push_back({"a" + std::to_string(i), "Allow", island_model::ActionStyle::Primary});
         for (int i = 0; i < 10000; ++i) {
           c.id = "c" + std::to_string(i);
           s.cards.push_back(c);
           if (i == 0) c.actions.resize(1);
         }
         return s;
       }},
      {"a 10 MB reply, open",
       [] {
         IslandState s;
         island_model::IslandJob j = job("j", JobState::Done);
         j.reply = repeated("A long answer, with *emphasis*.\n\n", 10 * kMB);
         s.jobs = {j};
         return s;
       },
       true, "j"},
      {"10 MB titles, question and note",
       [] {
         IslandState s;
         const std::string huge = repeated("word ", 10 * kMB);
         island_model::IslandJob j = job("j", JobState::NeedsYou);
         j.title = huge;
         j.question = j.note = huge;
         j.background = true;
         s.jobs = {j};
         s.greeting = s.summary = s.placeholder = huge;
         return s;
       }},
      {"a 10 MB label, collapsed",
       [] {
         IslandState s;
         s.status = island_model::IslandStatus::Working;
         s.label = repeated("Reading ", 10 * kMB);
         return s;
       },
       false},
  };
  auto eyes = std::make_shared<RecordingEyes>();
  eyes->set_enabled(false);
  for (const Oversized& c : cases) {
    SCOPED_TRACE(c.name);
    IslandViewModel model(eyes);
    model.set_geometry({{0, 0, 1440, 900}, 24, 0});
    const IslandState state = c.state();
    model.set_state(state);
    model.set_expanded(c.expanded);
    model.set_open_reply(c.open_reply);
    const vk::View tree = island_content(model, {});
    // Before any layout: a tree over the bound would take minutes to lay out.
    const LaidOut before = laid_out(tree);
    ASSERT_LE(before.chars, kMostChars);
    ASSERT_LE(before.texts, kMostTexts);
    const long layouts = vk::text_layouts_made();
    const vk::Size size = vk::fitting_size(tree);
    EXPECT_GT(size.height, 0);
    // Each text is laid out a few times at most (its ideal and its width).
    EXPECT_LE(static_cast<std::size_t>(vk::text_layouts_made() - layouts), 4 * before.texts + 16);
    // Only the views are cut: the state is what the page sent.
    EXPECT_EQ(model.state(), state);
  }
}

TEST(Shown, ACutPreviewStillSaysAndCopiesAllOfIt) {
  auto queue = std::make_shared<platform::ManualMainQueue>();
  std::vector<std::string> copied;
  PreviewStates states(queue, [&](const std::string& t) { copied.push_back(t); }, nullptr);
  const std::string code = repeated("let x = 1;\n", 100000 * 11) + "end";
  const island_model::IslandPreview p{code, island_model::PreviewFormat::Code, "rust"};
  const vk::View block = preview_block(p, 388, 190, "card", &states);
  const std::vector<std::string> texts = vk::texts(block);
  ASSERT_EQ(texts.size(), 2 + shown::kPreviewLines + 1);
  EXPECT_EQ(texts[0], "Rust \xC2\xB7 100001 lines \xC2\xB7 scroll for all of it");
  EXPECT_EQ(texts[2], "let x = 1;");
  EXPECT_EQ(texts.back(), shown::kMore);
  vk::find_id(block, "preview:card.copy")->action();
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0], code);

  // Plain text and Markdown cut for the box always say there is more.
  for (auto format : {island_model::PreviewFormat::Text, island_model::PreviewFormat::Markdown}) {
    const island_model::IslandPreview wide{std::string(shown::kPreviewChars + 1, '\n') + "z", format, std::nullopt};
    EXPECT_NE(preview_caption(wide, 388, 190).find("croll for all of it"), std::string::npos);
  }
}

}  // namespace
}  // namespace talvex::island
