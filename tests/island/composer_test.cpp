#include "island/composer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "island/controller.h"
#include "island/eyes.h"
#include "island/island_shape.h"
#include "island/island.h"
#include "island/views.h"
#include "runtime/app.h"
#include "viewkit/view.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;

const vk::Placed* placed_id(const vk::Placed& p, const std::string& id) {
  if (p.node && p.node->id == id) return &p;
  for (const vk::Placed& c : p.children) {
    if (const vk::Placed* f = placed_id(c, id)) return f;
  }
  return nullptr;
}

island_model::IslandReplyTarget target(std::string job, std::string title) {
  island_model::IslandReplyTarget t;
  t.jobId = std::move(job);
  t.title = std::move(title);
  return t;
}

// The expanded island on a surface rebuilt at every change of the model,
// as the panel's host does.
class Composer : public ::testing::Test {
 protected:
  Composer() : model(std::make_shared<RecordingEyes>()) {
    model.send = [this](const nlohmann::json& a) { sent.push_back(a.dump()); };
    model.onCollapse = [this] { ++collapses; };
    model.set_expanded(true);
    model.observe([this](const ModelChange&) { rebuild(); });
    rebuild();
  }
  void rebuild() { surface.set_root(expanded_island(model, {}), {444, 600}); }
  vk::Point centre(const std::string& id) const {
    const vk::Placed* f = placed_id(surface.placed(), id);
    EXPECT_NE(f, nullptr) << id;
    if (!f) return {-1, -1};
    return {f->frame.x + f->frame.width / 2, f->frame.y + f->frame.height / 2};
  }
  void with_reply_target(std::optional<island_model::IslandReplyTarget> t) {
    island_model::IslandState s = model.state();
    s.replyTo = std::move(t);
    model.set_state(s);
  }
  void type(const std::string& text) {
    for (const char c : text) {
      if (c == '\n') surface.commit_text("\n");  // as pasted: a line feed does not submit
      else surface.key(vk::KeyEvent::typed(std::string(1, c)));
    }
  }

  IslandViewModel model;
  vk::Surface surface;
  std::vector<std::string> sent;
  int collapses = 0;
};

struct SubmitCase {
  const char* name;
  std::string draft;
  std::optional<island_model::IslandReplyTarget> reply;
  bool hook;
  std::vector<std::string> sent;
  std::string draft_after;
};

TEST_F(Composer, SubmitsFromTheButtonAndFromReturn) {
  const std::vector<SubmitCase> cases = {
      {"trimmed", " hello\n", std::nullopt, true, {R"({"text":"hello","type":"submit"})"}, ""},
      {"blanks stay", "   ", std::nullopt, true, {}, "   "},
      {"tabs and line feeds stay", "\t\n", std::nullopt, true, {}, "\t\n"},
      {"answering a job", "Sure", target("j7", "Weekly report"), true,
       {R"({"replyTo":"j7","text":"Sure","type":"submit"})"}, ""},
      {"no hook still empties the draft", "hi", std::nullopt, false, {}, ""},
  };
  for (const bool by_return : {false, true}) {
    for (const SubmitCase& c : cases) {
      const std::string name = std::string(c.name) + (by_return ? " (Return)" : " (button)");
      sent.clear();
      if (c.hook) model.send = [this](const nlohmann::json& a) { sent.push_back(a.dump()); };
      else model.send = nullptr;
      with_reply_target(c.reply);
      model.set_draft({});
      surface.click(centre(kComposerField));
      type(c.draft);
      EXPECT_EQ(model.draft(), c.draft) << name;
      if (by_return) surface.key(vk::KeyEvent::pressed(vk::Key::enter));
      else surface.click(centre("composer.send"));
      EXPECT_EQ(sent, c.sent) << name;
      EXPECT_EQ(model.draft(), c.draft_after) << name;
      EXPECT_EQ(surface.placeholder_shown(kComposerField), c.draft_after.empty()) << name;
    }
  }
}

TEST_F(Composer, TheSendButtonIsOffWhileTheDraftIsBlank) {
  auto send_symbol = [this] {
    const vk::Node* b = vk::find_id(surface.root(), "composer.send");
    return vk::find(b->children[0], [](const vk::Node& n) { return n.kind == vk::Node::Kind::symbol; });
  };
  model.set_draft(" ");
  EXPECT_TRUE(vk::find_id(surface.root(), "composer.send")->disabled);
  EXPECT_EQ(surface.button_at(centre("composer.send")), nullptr);
  EXPECT_EQ(send_symbol()->color, palette::white38);
  model.set_draft(" a");
  EXPECT_FALSE(vk::find_id(surface.root(), "composer.send")->disabled);
  EXPECT_EQ(send_symbol()->color, (vk::Color{0, 0, 0, 1}));
  EXPECT_EQ(send_symbol()->symbol, "arrow.up");
  EXPECT_FALSE(vk::find_id(surface.root(), "composer.send")->tooltip);
}

struct PlaceholderCase {
  const char* name;
  std::optional<island_model::IslandReplyTarget> reply;
  std::optional<std::string> placeholder;
  std::string placeholder_shown;
};

TEST_F(Composer, PlaceholdersAndTheReplyChip) {
  const std::vector<PlaceholderCase> cases = {
      {"answering", target("j7", "Weekly report"), std::string("Say it"), "Answer Weekly report..."},
      {"the state's own", std::nullopt, std::string("Say it"), "Say it"},
      {"neither", std::nullopt, std::nullopt, "Ask me anything..."},
  };
  for (const PlaceholderCase& c : cases) {
    island_model::IslandState s;
    s.replyTo = c.reply;
    s.placeholder = c.placeholder;
    model.set_state(s);
    model.set_draft({});
    const vk::Node* field = vk::find_id(surface.root(), kComposerField);
    ASSERT_NE(field, nullptr) << c.name;
    EXPECT_EQ(field->field->placeholder, c.placeholder_shown) << c.name;
    EXPECT_TRUE(surface.placeholder_shown(kComposerField)) << c.name;
    // The chip stands above the input row only while answering.
    const vk::Placed* chip = placed_id(surface.placed(), "reply_chip");
    const vk::Placed* row = placed_id(surface.placed(), "composer.row");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(chip != nullptr, c.reply.has_value()) << c.name;
    if (chip) {
      EXPECT_DOUBLE_EQ(row->frame.y, chip->frame.y + chip->frame.height + 6) << c.name;
    }
    // One blank hides it.
    surface.click(centre(kComposerField));
    type(" ");
    EXPECT_FALSE(surface.placeholder_shown(kComposerField)) << c.name;
  }
  // The composer closes the column.
  const vk::Node* column = vk::find(
      surface.root(), [](const vk::Node& n) { return !n.children.empty() && n.children.front()->id == "header"; });
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->children.back()->id, "composer");
}

TEST_F(Composer, EachFocusRequestFocusesTheFieldAndFocusIsReported) {
  EXPECT_FALSE(surface.focused_field());  // unfocused when created
  EXPECT_FALSE(model.composerFocused());
  model.request_focus();
  EXPECT_EQ(surface.focused_field(), kComposerField);
  EXPECT_TRUE(model.composerFocused());
  surface.click(centre("header"));  // elsewhere
  EXPECT_FALSE(surface.focused_field());
  EXPECT_FALSE(model.composerFocused());
  model.request_focus();
  EXPECT_TRUE(model.composerFocused());
  // The island collapsing removes the field: it loses the focus.
  model.set_expanded(false);
  surface.set_root(island_content(model, {}), {444, 600});
  EXPECT_FALSE(model.composerFocused());
  // A request made while collapsed focuses it when it expands again.
  model.request_focus();
  model.set_expanded(true);
  EXPECT_TRUE(model.composerFocused());
}

TEST_F(Composer, EscapeOnlyCollapses) {
  surface.click(centre(kComposerField));
  type("keep me");
  surface.key(vk::KeyEvent::pressed(vk::Key::escape));
  EXPECT_EQ(collapses, 1);
  EXPECT_EQ(model.draft(), "keep me");
  EXPECT_TRUE(sent.empty());
  model.onCollapse = nullptr;
  surface.key(vk::KeyEvent::pressed(vk::Key::escape));
  EXPECT_EQ(model.draft(), "keep me");
}

TEST_F(Composer, TheMicrophoneSendsVoiceEitherWay) {
  for (const bool on : {false, true}) {
    island_model::IslandState s;
    s.voiceOn = on;
    model.set_state(s);
    const vk::Node* mic = vk::find_id(surface.root(), "composer.mic");
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->tooltip, on ? "Stop listening" : "Talk to Talvex");
    const vk::Node* symbol = vk::find(mic->children[0], [](const vk::Node& n) { return n.kind == vk::Node::Kind::symbol; });
    EXPECT_EQ(symbol->symbol, on ? "mic.fill" : "mic");
    EXPECT_EQ(symbol->color, on ? (vk::Color{0, 0, 0, 1}) : palette::white60);
    const vk::Node* circle = vk::find(mic->children[0], [](const vk::Node& n) { return n.kind == vk::Node::Kind::shape; });
    EXPECT_EQ(circle->fill, on ? (vk::Color{1, 1, 1, 1}) : (vk::Color{1, 1, 1, 0.1}));
    sent.clear();
    surface.click(centre("composer.mic"));
    EXPECT_EQ(sent, std::vector<std::string>{R"({"type":"voice"})"});
    EXPECT_EQ(model.state().voiceOn, on);  // the next state says
  }
}

TEST(IslandLinks, AReplyLinkClickReachesThePortsOpener) {
  std::vector<std::string> opened;
  IslandPorts ports;
  ports.open_link = [&](const std::string& url) { opened.push_back(url); };
  auto controller = IslandController::create(ports);
  IslandViewModel& model = controller->model();
  island_model::IslandJob job;
  job.id = "j";
  job.title = "Done";
  job.state = island_model::JobState::Done;
  job.reply = "Read [the notes](https://example.org/notes) first.";
  island_model::IslandState state;
  state.jobs = {job};
  model.set_state(state);
  model.set_open_reply(std::string("j"));
  vk::Surface surface;
  surface.set_services(surface_services(*controller));
  surface.set_root(finished_job_row(job, model, nullptr), {444, 600});
  // The laid-out text that holds the link, and a point inside the link.
  std::function<const vk::Placed*(const vk::Placed&)> linked = [&](const vk::Placed& p) -> const vk::Placed* {
    if (p.node->kind == vk::Node::Kind::text) {
      for (const auto& r : p.node->text.runs) {
        if (r.link) return &p;
      }
    }
    for (const auto& c : p.children) {
      if (const vk::Placed* f = linked(c)) return f;
    }
    return nullptr;
  };
  const vk::Placed* t = linked(surface.placed());
  ASSERT_NE(t, nullptr);
  const std::string all = t->node->text.string();
  const vk::TextBox at = vk::caret_box(t->node->text, t->node->text_style, t->frame.width + 0.01, all.find("notes"));
  const vk::Point p{t->frame.x + at.x + 2, t->frame.y + at.y + at.height / 2};
  EXPECT_EQ(surface.cursor_at(p), vk::Cursor::hand);
  surface.click(p);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/notes"});
}

TEST(IslandLinks, TheProgramOpensWebAndMailLinksOnTheBlockingPool) {
  runtime::Builder builder;
  runtime::Context context;
  context.identifier = "com.example.island-links";
  context.data_root = std::filesystem::temp_directory_path() / "talvex-island-links";
  auto app = std::move(builder.build(std::move(context))).value();
  std::promise<std::string> launched;
  auto open = open_links_with(*app, [&](const std::string& url) -> Status {
    launched.set_value(url);
    return fail("no desktop here");  // a failure is only logged
  });
  open("javascript:alert(1)");
  open("file:///etc/passwd");
  open("mailto:someone@example.org");
  auto got = launched.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(got.get(), "mailto:someone@example.org");
}

}  // namespace
}  // namespace talvex::island
