#include "island/views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "island/composer.h"
#include "island/eyes.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;
using island_model::CardKind;
using island_model::IslandStatus;
using island_model::JobState;

island_model::IslandJob job(JobState state, int steps = 0, int done = 0) {
  island_model::IslandJob j;
  j.id = "j" + std::to_string(static_cast<int>(state)) + std::to_string(steps);
  j.title = "Job";
  j.state = state;
  for (int i = 0; i < steps; ++i) {
    island_model::IslandStep s;
    s.id = i;
    s.text = "step";
    s.state = i < done ? island_model::StepState::Done : island_model::StepState::Pending;
    j.steps.push_back(s);
  }
  return j;
}

island_model::IslandCard card(CardKind kind) {
  island_model::IslandCard c;
  c.id = "c";
  c.kind = kind;
  c.title = "Card";
  return c;
}

const vk::Placed* placed_id(const vk::Placed& p, const std::string& id) {
  if (p.node && p.node->id == id) return &p;
  for (const vk::Placed& c : p.children) {
    if (const vk::Placed* f = placed_id(c, id)) return f;
  }
  return nullptr;
}

vk::Point centre(const vk::Placed& p, const std::string& id) {
  const vk::Placed* f = placed_id(p, id);
  EXPECT_NE(f, nullptr) << id;
  if (!f) return {-1, -1};
  return {f->frame.x + f->frame.width / 2, f->frame.y + f->frame.height / 2};
}

struct Collapsed {
  const char* name;
  IslandStatus status;
  bool eyes_on;
  bool asleep;
  std::vector<island_model::IslandJob> jobs;
  std::vector<island_model::IslandCard> cards;
  double width;                    // laid out on a notch of 180
  std::vector<std::string> texts;  // what the right wing shows
};

TEST(CollapsedIsland, WingsAndTheirCountsOnANotch) {
  const IslandGeometry notch{{0, 0, 1512, 982}, 32, 180};
  const std::vector<Collapsed> cases = {
      {"idle, eyes off", IslandStatus::Idle, false, false, {}, {}, 180, {}},
      {"idle, eyes asleep", IslandStatus::Idle, true, true, {}, {}, 180, {}},
      {"idle, eyes awake", IslandStatus::Idle, true, false, {}, {}, 260, {}},
      {"needs you: one approval and two jobs", IslandStatus::NeedsYou, false, false,
       {job(JobState::NeedsYou), job(JobState::NeedsYou, 1)}, {card(CardKind::Approval), card(CardKind::Notice)}, 260, {"3"}},
      {"needs you with nothing waiting", IslandStatus::NeedsYou, false, false, {}, {card(CardKind::Notice)}, 260, {}},
      {"only the first working job counts", IslandStatus::Working, false, false,
       {job(JobState::Working), job(JobState::Working, 5, 2)}, {}, 260, {}},
      {"progress wins over attention", IslandStatus::NeedsYou, false, false,
       {job(JobState::Done, 3, 3), job(JobState::Working, 5, 2)}, {card(CardKind::Approval)}, 260, {"2/5"}},
  };
  for (const Collapsed& c : cases) {
    SCOPED_TRACE(c.name);
    island_model::IslandState state;
    state.status = c.status;
    state.jobs = c.jobs;
    state.cards = c.cards;
    EyesLook eyes;
    eyes.enabled = c.eyes_on;
    eyes.asleep = c.asleep;
    const vk::View v = collapsed_island(state, notch, eyes, {});
    EXPECT_DOUBLE_EQ(vk::fitting_size(v).width, c.width);
    EXPECT_DOUBLE_EQ(vk::fitting_size(v).height, 32);
    EXPECT_EQ(vk::texts(v), c.texts);
  }
}

TEST(CollapsedIsland, PlainPillPaddingAndLabel) {
  const IslandGeometry plain{{0, 0, 1440, 900}, 24, 0};
  struct Case {
    IslandStatus status;
    bool eyes_on;
    double padding;
    bool label;
  };
  const std::vector<Case> cases = {
      {IslandStatus::Idle, false, 22, false},
      {IslandStatus::Idle, true, 14, false},
      {IslandStatus::Thinking, false, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status) * 10 + c.eyes_on);
    island_model::IslandState state;
    state.status = c.status;
    state.label = "Reading your mail";
    EyesLook eyes;
    eyes.enabled = c.eyes_on;
    const vk::View v = collapsed_island(state, plain, eyes, {});
    EXPECT_EQ(vk::texts(v).size(), c.label ? 1u : 0u);
    const vk::View mark = status_mark(eyes, c.status, 11, island_model::EyesMetrics::for_height(24), 0);
    if (!c.label) {
      EXPECT_DOUBLE_EQ(vk::fitting_size(v).width, vk::fitting_size(mark).width + 2 * c.padding);
    }
  }
}

TEST(CollapsedIsland, AClickExpands) {
  int expands = 0;
  ViewEnv env;
  env.expand = [&] { ++expands; };
  const IslandGeometry notch{{0, 0, 1512, 982}, 32, 180};
  vk::Surface s;
  s.set_root(collapsed_island({}, notch, {}, env), {260, 32});
  s.click({130, 16});  // the empty notch gap takes hits too
  EXPECT_EQ(expands, 1);
}

TEST(StatusViews, DotsAndBarsAtAFixedTime) {
  // Unix 978307200 is the reference date, so t = 1 there.
  EXPECT_DOUBLE_EQ(reference_seconds(978307201), 1);
  const double t = 1;
  const vk::View dots = pulsing_dots({1, 1, 1, 1}, 4, t);
  ASSERT_EQ(dots->children.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const double expected = std::max(std::sin(4.2 * t - 0.9 * i), 0.0) * 0.65 + 0.35;
    EXPECT_NEAR(dots->children[i]->children[0]->fill->alpha, expected, 1e-12) << i;
  }
  EXPECT_DOUBLE_EQ(dots->spacing, 4 * 0.7);
  const vk::View bars = wave_bars({1, 1, 1, 1}, 12, 6, 4, t);
  const vk::Node& row = *bars->children[0];
  ASSERT_EQ(row.children.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(*row.children[i]->frame.height, 12 * (std::abs(std::sin(t * 6 * 0.5 + 1.3 * i)) * 0.7 + 0.3), 1e-12);
  }
  EXPECT_TRUE(wave_bars({1, 1, 1, 1}, 12, 6, -1, t)->children[0]->children.empty());
  EXPECT_EQ(status_indicator(IslandStatus::NeedsYou, 12, 0)->symbol, "hand.raised.fill");
  EXPECT_EQ(status_indicator(IslandStatus::Idle, 12, 0)->symbol_size, 11);
}

class Views : public ::testing::Test {
 protected:
  Views() : model(eyes) {
    model.send = [this](const nlohmann::json& a) { sent.push_back(a.dump()); };
    model.onCollapse = [this] { ++collapses; };
  }
  vk::Surface surface(vk::View v) {
    vk::Surface s;
    s.set_root(std::move(v), {444, 600});
    return s;
  }

  std::shared_ptr<RecordingEyes> eyes = std::make_shared<RecordingEyes>();
  IslandViewModel model;
  std::vector<std::string> sent;
  int collapses = 0;
};

TEST_F(Views, RootOutlineMenuAndClip) {
  model.set_shape_size({120, 20});
  vk::View root = root_view(model, {});
  ASSERT_EQ(root->menu.size(), 3u);
  EXPECT_EQ(root->menu[0].title, "Open the Talvex bar");
  EXPECT_EQ(root->menu[1].title, "Use the bar instead of the island");
  EXPECT_EQ(root->menu[2].title, "Hide the eyes");
  for (const auto& item : root->menu) item.action();
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"type":"open_bar"})", R"({"type":"use_bar"})",
                                            R"({"type":"eyes","value":false})"}));
  EXPECT_TRUE(eyes->enabled());  // changed only when the program answers
  eyes->set_enabled(false);
  EXPECT_EQ(root_view(model, {})->menu[2].title, "Show the eyes");
  // Without a hook the items do nothing.
  model.send = nullptr;
  const vk::View unhooked = root_view(model, {});
  for (const auto& item : unhooked->menu) EXPECT_FALSE(item.action);
  // The content is clipped without antialiasing to the width between the
  // shoulders.
  const vk::Node* clip = vk::find(root, [](const vk::Node& n) { return n.kind == vk::Node::Kind::clip; });
  ASSERT_NE(clip, nullptr);
  EXPECT_FALSE(clip->antialias);
  EXPECT_EQ(*clip->children[0]->frame.width, 104);
}

TEST_F(Views, ExpandedHeaderTexts) {
  EXPECT_EQ(vk::texts(expanded_island(model, {})), (std::vector<std::string>{"Talvex", "What can I do for you?"}));
  island_model::IslandState state;
  state.status = IslandStatus::Working;
  state.greeting = "Morning";
  state.summary = "Two things left";
  model.set_state(state);
  EXPECT_EQ(vk::texts(expanded_island(model, {})), (std::vector<std::string>{"Morning", "Two things left"}));
}

TEST_F(Views, ExpandedColumnStartsBelowTheNotch) {
  for (auto [geometry, top] : {std::pair{IslandGeometry{{}, 32, 180}, 38.0}, std::pair{IslandGeometry{{}, 24, 0}, 14.0}}) {
    model.set_geometry(geometry);
    const vk::Placed p = vk::place(expanded_island(model, {}), {0, 0, 444, 400});
    const vk::Placed* header = placed_id(p, "header");
    ASSERT_NE(header, nullptr);
    EXPECT_DOUBLE_EQ(header->frame.y, top);
    EXPECT_DOUBLE_EQ(header->frame.x, 16);
  }
  EXPECT_DOUBLE_EQ(vk::fitting_size(expanded_island(model, {})).width, 444);
}

TEST_F(Views, HeaderAndSettingsControls) {
  vk::Surface s = surface(expanded_island(model, {}));
  EXPECT_EQ(s.tooltip_at(centre(s.placed(), "header.settings")), "Settings");
  EXPECT_EQ(s.tooltip_at(centre(s.placed(), "header.open_bar")), "Open the full Talvex bar");
  s.click(centre(s.placed(), "header.settings"));
  EXPECT_TRUE(model.showSettings());
  EXPECT_TRUE(sent.empty());
  s.click(centre(s.placed(), "header.open_bar"));
  s.click(centre(s.placed(), "header.close"));
  EXPECT_EQ(collapses, 1);

  island_model::IslandState state;
  state.speakReplies = true;
  model.set_state(state);
  s = surface(expanded_island(model, {}));
  EXPECT_EQ(vk::texts(s.root()), (std::vector<std::string>{"Talvex", "What can I do for you?", "Hands-free voice",
                                                           "Speak replies", "Show the eyes", "Use the bar instead",
                                                           "All settings"}));
  for (const char* id : {"row.voice", "row.speak", "row.eyes", "settings.use_bar", "settings.all"}) {
    s.click(centre(s.placed(), id));
  }
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"type":"open_bar"})", R"({"type":"voice"})",
                                            R"({"key":"speakReplies","type":"setting","value":false})",
                                            R"({"type":"eyes","value":false})", R"({"type":"use_bar"})",
                                            R"({"type":"open_settings"})"}));
  EXPECT_TRUE(model.state().speakReplies);  // no row sets its own switch
  const vk::Node* speak = vk::find_id(s.root(), "row.speak");
  EXPECT_EQ(speak->a11y_label, "Speak replies");
  EXPECT_EQ(speak->a11y_value, "On");
  EXPECT_EQ(vk::find_id(s.root(), "row.voice")->a11y_value, "Off");

  // Without hooks nothing is sent and nothing breaks.
  model.send = nullptr;
  model.onCollapse = nullptr;
  s = surface(expanded_island(model, {}));
  for (const char* id : {"header.open_bar", "header.close", "row.voice", "settings.all"}) s.click(centre(s.placed(), id));
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_EQ(collapses, 1);
}

TEST_F(Views, FixedTextsInThePagesLanguage) {
  island_model::IslandState state;
  state.texts.table = {{"What can I do for you?", "Was kann ich für dich tun?"},
                       {"Speak replies", "Antworten vorlesen"},
                       {"Settings", "Einstellungen"},
                       {"Off", "Aus"},
                       {"Hide the eyes", "Augen ausblenden"},
                       {"Answer {title}...", "{title} antworten …"},
                       {"Working as {agent}", "Arbeitet als {agent}"}};
  state.replyTo = island_model::IslandReplyTarget{"bg", "Bericht"};
  model.set_state(state);
  model.set_show_settings(true, false);
  vk::Surface s = surface(expanded_island(model, {}));
  const std::vector<std::string> shown = vk::texts(s.root());
  // Translated where the table has the text, English where it has not.
  for (const char* text : {"Was kann ich für dich tun?", "Antworten vorlesen", "Hands-free voice"}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end()) << text;
  }
  EXPECT_EQ(s.tooltip_at(centre(s.placed(), "header.settings")), "Einstellungen");
  EXPECT_EQ(vk::find_id(s.root(), "row.speak")->a11y_label, "Antworten vorlesen");
  EXPECT_EQ(vk::find_id(s.root(), "row.speak")->a11y_value, "Aus");
  EXPECT_EQ(root_view(model, {})->menu[2].title, "Augen ausblenden");
  EXPECT_EQ(composer_placeholder(model.state()), "Bericht antworten …");
  island_model::IslandJob working = job(JobState::Working);
  working.agent = "Scout";
  EXPECT_EQ(background_detail(working, model.state().texts), "Arbeitet als Scout");
}

TEST_F(Views, SwitchKnobSitsAtTheEndItShows) {
  for (bool on : {true, false}) {
    const vk::Placed p = vk::place(switch_pill(on), {0, 0, 30, 18});
    const vk::Placed* knob = placed_id(p, "knob");
    ASSERT_NE(knob, nullptr);
    EXPECT_DOUBLE_EQ(knob->frame.x, on ? 12 : 0);
    const vk::View pill = switch_pill(on);
    const vk::Node* track = vk::find(pill, [](const vk::Node& n) { return n.kind == vk::Node::Kind::shape; });
    EXPECT_EQ(*track->fill, on ? (vk::Color{0.36, 0.86, 0.50, 1}) : (vk::Color{1, 1, 1, 0.16}));
  }
}

TEST_F(Views, ButtonLooks) {
  auto colours = [](const vk::View& b) {
    const vk::Node* label = vk::find(b, [](const vk::Node& n) { return n.kind == vk::Node::Kind::text; });
    const vk::Node* capsule = vk::find(b, [](const vk::Node& n) { return n.kind == vk::Node::Kind::shape; });
    return std::pair{label->text_style.color, *capsule->fill};
  };
  EXPECT_EQ(colours(island_button("Allow", true, "a", {})), (std::pair{vk::Color{0, 0, 0, 1}, vk::Color{1, 1, 1, 1}}));
  EXPECT_EQ(colours(island_button("Deny", false, "d", {})), (std::pair{vk::Color{1, 1, 1, 1}, vk::Color{1, 1, 1, 0.14}}));
  // Held down, the whole button draws at 75 %.
  vk::View b = island_button("Allow", true, "a", [] {});
  vk::Image image(80, 30, 1);
  vk::Canvas c(image);
  vk::render(c, vk::place(b, {0, 0, 80, 30}), std::string("a"));
  EXPECT_NEAR(image.pixel(40, 2).a, 191, 1);
}

TEST_F(Views, TheControllerSizesTheIslandByTheContent) {
  model.set_geometry({{}, 32, 180});
  EXPECT_DOUBLE_EQ(content_size(model).width, 260);
  EXPECT_DOUBLE_EQ(content_size(model).height, 32);
  model.set_expanded(true);
  const Size expanded = content_size(model);
  EXPECT_DOUBLE_EQ(expanded.width, 444);
  EXPECT_GT(expanded.height, 38 + 26 + 16 - 1);
}

}  // namespace
}  // namespace talvex::island

namespace talvex::island {
namespace {

TEST(IslandPicture, ExpandedWithSettingsDrawsItsOutlineAndTexts) {
  auto eyes = std::make_shared<RecordingEyes>();
  IslandViewModel model(eyes);
  model.set_geometry({{}, 32, 180});
  model.set_expanded(true);
  model.set_show_settings(true);
  const Size content = content_size(model);
  model.set_shape_size({std::ceil(content.width) + 16, std::ceil(content.height)});
  const Size size = model.shapeSize();
  viewkit::Surface s;
  s.set_root(root_view(model, {}), {size.width, size.height});
  viewkit::Image image(size.width, size.height, 2);
  viewkit::Canvas canvas(image);
  s.render(canvas);
  // People can look at it; the test checks the outline and the title.
  if (const char* dir = std::getenv("TALVEX_TEST_BINARY_DIR")) {
    EXPECT_TRUE(image.write_png(std::string(dir) + "/island_expanded.png").ok());
  }
  const auto body = image.pixel(image.pixel_width() / 2, image.pixel_height() - 40);
  EXPECT_EQ(body.a, 255);
  EXPECT_LT(body.r, 40);
  const viewkit::Placed* title = nullptr;
  std::function<void(const viewkit::Placed&)> seek = [&](const viewkit::Placed& p) {
    if (p.node->kind == viewkit::Node::Kind::text && p.node->text.string() == "Talvex") title = &p;
    for (const auto& c : p.children) seek(c);
  };
  seek(s.placed());
  ASSERT_NE(title, nullptr);
  int bright = 0;
  for (int y = static_cast<int>(title->frame.y * 2); y < static_cast<int>((title->frame.y + title->frame.height) * 2); ++y) {
    for (int x = static_cast<int>(title->frame.x * 2); x < static_cast<int>((title->frame.x + title->frame.width) * 2); ++x) {
      bright += image.pixel(x, y).r > 200;
    }
  }
  EXPECT_GT(bright, 50);
}

}  // namespace
}  // namespace talvex::island

namespace talvex::island {
namespace {

TEST_F(Views, CardsByKind) {
  struct Case {
    CardKind kind;
    std::optional<std::string> source;
    std::string header;
    std::string symbol;
    vk::Color tint;
    vk::Color outline;
  };
  const vk::Color orange{1.00, 0.62, 0.24, 1};
  const std::vector<Case> cases = {
      {CardKind::Approval, "Calendar", "Calendar needs you", "hand.raised.fill", orange, orange.with_alpha(0.35)},
      {CardKind::Approval, std::nullopt, "Needs you", "hand.raised.fill", orange, orange.with_alpha(0.35)},
      {CardKind::Chrome, std::nullopt, "Needs you", "globe", orange, orange.with_alpha(0.35)},
      {CardKind::Notice, "Calendar", "Note", "info.circle.fill", {1, 1, 1, 0.6}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    island_model::IslandCard k = card(c.kind);
    k.source = c.source;
    const vk::View v = card_view(k, model, nullptr);
    EXPECT_EQ(vk::texts(v), (std::vector<std::string>{c.header, "Card"}));
    const vk::Node* sym = vk::find(v, [](const vk::Node& n) { return n.kind == vk::Node::Kind::symbol; });
    EXPECT_EQ(sym->symbol, c.symbol);
    EXPECT_EQ(sym->color, c.tint);
    EXPECT_EQ(vk::find(v, [](const vk::Node& n) { return n.kind == vk::Node::Kind::text; })->text_style.color, c.tint);
    ASSERT_EQ(v->kind, vk::Node::Kind::overlay);
    EXPECT_EQ(*v->children[1]->stroke, c.outline);
    EXPECT_EQ(v->children[1]->line_width, 1);
    EXPECT_EQ(vk::find(v, [](const vk::Node& n) { return n.kind == vk::Node::Kind::button; }), nullptr);
  }
}

TEST_F(Views, CardButtonsBodyAndPreview) {
  island_model::IslandCard k = card(CardKind::Approval);
  k.body = "Send the draft?";
  k.preview = island_model::IslandPreview{"print(1)", island_model::PreviewFormat::Code, "python"};
  k.actions = {{"allow", "Allow", island_model::ActionStyle::Primary}, {"deny", "Deny", island_model::ActionStyle::Secondary}};
  vk::Surface s;
  s.set_root(card_view(k, model, nullptr), {428, 400});
  EXPECT_EQ(vk::texts(s.root()), (std::vector<std::string>{"Needs you", "Card", "Send the draft?", "Python \xC2\xB7 1 line",
                                                           "Copy", "print(1)", "Allow", "Deny"}));
  const vk::Placed* allow = placed_id(s.placed(), "card:c:allow");
  const vk::Placed* deny = placed_id(s.placed(), "card:c:deny");
  ASSERT_TRUE(allow && deny);
  EXPECT_DOUBLE_EQ(deny->frame.x - (allow->frame.x + allow->frame.width), 8);
  s.click(centre(s.placed(), "card:c:deny"));
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"action":"deny","cardId":"c","type":"card"})"}));
  EXPECT_EQ(model.state().cards.size(), 0u);  // nothing changes locally
  EXPECT_DOUBLE_EQ(placed_id(s.placed(), "preview:card:c")->frame.width, 388);
  model.send = nullptr;
  s.set_root(card_view(k, model, nullptr), {428, 400});
  s.click(centre(s.placed(), "card:c:allow"));
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace talvex::island

namespace talvex::island {
namespace {

bool has_symbol(const vk::View& v, const std::string& name) {
  return vk::find(v, [&](const vk::Node& n) { return n.kind == vk::Node::Kind::symbol && n.symbol == name; }) != nullptr;
}

TEST_F(Views, RunningJobs) {
  struct Case {
    const char* name;
    JobState state;
    bool can_stop;
    bool stop_shown;
    bool activity_shown;
  };
  const std::vector<Case> cases = {
      {"working, can stop", JobState::Working, true, true, true},
      {"working, cannot stop", JobState::Working, false, false, true},
      {"queued, can stop", JobState::Queued, true, false, false},
      {"needs you", JobState::NeedsYou, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    island_model::IslandJob j = job(c.state);
    j.canStop = c.can_stop;
    j.activity = "Reading the inbox";
    const vk::View v = job_view(j, model, 0);
    const vk::Node* stop = vk::find_id(v, "job:" + j.id + ":stop");
    EXPECT_EQ(stop != nullptr, c.stop_shown);
    if (stop) {
      EXPECT_EQ(stop->tooltip, "Stop");
      stop->action();
      EXPECT_EQ(sent.back(), R"({"jobId":")" + j.id + R"(","type":"stop"})");
    }
    const auto t = vk::texts(v);
    EXPECT_EQ(std::count(t.begin(), t.end(), "Reading the inbox"), c.activity_shown ? 1 : 0);
  }
}

TEST_F(Views, ProgressFills) {
  struct Case {
    long long done, total;
    double fill;  // of a 300-point bar
  };
  for (const Case& c : std::vector<Case>{{1, 3, 100}, {0, 0, 0}, {5, 5, 300}}) {
    SCOPED_TRACE(c.total);
    const vk::View row = progress_row(c.done, c.total, {1, 1, 1, 1});
    EXPECT_EQ(vk::texts(row), (std::vector<std::string>{std::to_string(c.done) + "/" + std::to_string(c.total)}));
    const vk::Placed p = vk::place(row, {0, 0, 300, 10});
    const vk::Placed* fill = placed_id(p, "progress.fill");
    ASSERT_NE(fill, nullptr);
    const vk::Rect bar = fill->frame;
    // The fill's path covers the done fraction of the bar it is given.
    const viewkit::Path path = fill->node->shape.in(bar);
    double right = bar.x;
    for (const auto& e : path.elements()) {
      for (const auto& q : e.p) right = std::max(right, q.x);
    }
    EXPECT_NEAR(right - bar.x, bar.width * c.fill / 300, 1e-9);
  }
  // The bar takes the job's colour.
  island_model::IslandJob j = job(JobState::NeedsYou, 3, 1);
  const vk::View needs_you = job_view(j, model, 0);
  const vk::Node* fill = vk::find_id(needs_you, "progress.fill");
  EXPECT_EQ(*fill->fill, (vk::Color{1.00, 0.62, 0.24, 1}));
  j.state = JobState::Queued;
  EXPECT_EQ(*vk::find_id(job_view(j, model, 0), "progress.fill")->fill, (vk::Color{1, 1, 1, 0.55}));
  EXPECT_TRUE(vk::texts(job_view(j, model, 0)) == (std::vector<std::string>{"Queued", "Job", "step", "step", "step", "1/3"}));
}

TEST_F(Views, FinishedRowsAndTheirReplies) {
  std::vector<std::string> toggles;
  model.onToggleReply = [&](const std::string& id) { toggles.push_back(id); };
  island_model::IslandJob done = job(JobState::Done);
  done.result = "Sent 3 mails";
  done.reply = std::string(131, 'r');
  const std::string toggle_id = "job:" + done.id + ":toggle";

  vk::View v = finished_job_row(done, model, nullptr);
  const vk::Node* toggle = vk::find_id(v, toggle_id);
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->tooltip, "Show all of it");
  EXPECT_EQ(toggle->a11y_value, "Closed");
  EXPECT_TRUE(has_symbol(v, "chevron.down"));
  EXPECT_EQ(vk::texts(v), (std::vector<std::string>{"Job", "Done", "Sent 3 mails"}));
  toggle->action();
  EXPECT_EQ(toggles, (std::vector<std::string>{done.id}));

  model.set_open_reply(done.id);
  v = finished_job_row(done, model, nullptr);
  EXPECT_EQ(vk::find_id(v, toggle_id)->tooltip, "Show less");
  EXPECT_TRUE(has_symbol(v, "chevron.up"));
  EXPECT_NE(vk::find_id(v, "preview:reply:" + done.id), nullptr);
  const auto open_texts = vk::texts(v);
  EXPECT_EQ(std::count(open_texts.begin(), open_texts.end(), "Sent 3 mails"), 0);

  // A failed job keeps its red result line above the open reply.
  island_model::IslandJob failed = done;
  failed.state = JobState::Failed;
  model.set_open_reply(failed.id);
  v = finished_job_row(failed, model, nullptr);
  const vk::Node* result = vk::find(v, [](const vk::Node& n) { return n.text.string() == "Sent 3 mails"; });
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->text_style.color, (vk::Color{1.00, 0.42, 0.40, 1}));
  EXPECT_EQ(vk::texts(v)[1], "Didn't finish");

  // Not a full reply: not pressable, no chevron, yet the reply shows while
  // it is the open one.
  island_model::IslandJob short_reply = job(JobState::Done);
  short_reply.reply = "ok";
  model.set_open_reply(short_reply.id);
  v = finished_job_row(short_reply, model, nullptr);
  EXPECT_EQ(vk::find(v, [](const vk::Node& n) { return n.kind == vk::Node::Kind::button && n.id.ends_with(":toggle"); }),
            nullptr);
  EXPECT_FALSE(has_symbol(v, "chevron.down") || has_symbol(v, "chevron.up"));
  EXPECT_NE(vk::find_id(v, "preview:reply:" + short_reply.id), nullptr);

  // Open but without a reply: a done job shows neither result nor block.
  island_model::IslandJob bare = job(JobState::Done);
  bare.result = "All set";
  model.set_open_reply(bare.id);
  v = finished_job_row(bare, model, nullptr);
  EXPECT_EQ(vk::texts(v), (std::vector<std::string>{"Job", "Done"}));
  bare.state = JobState::Failed;
  EXPECT_EQ(vk::texts(finished_job_row(bare, model, nullptr)).back(), "All set");
}

TEST_F(Views, TheColumnPlacesCardsThenJobs) {
  island_model::IslandState state;
  state.cards = {card(CardKind::Notice)};
  island_model::IslandJob running = job(JobState::Working);
  island_model::IslandJob finished = job(JobState::Done);
  island_model::IslandJob background = job(JobState::Done);
  background.id = "bg";
  background.background = true;
  state.jobs = {finished, running, background};
  model.set_state(state);
  const vk::View v = expanded_island(model, {});
  std::vector<std::string> ids;
  vk::walk(v, [&](const vk::Node& n) {
    if (n.id == "header" || n.id.starts_with("card:") || (n.id.starts_with("job:") && n.id.find(':', 4) == std::string::npos)) {
      ids.push_back(n.id);
    }
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"header", "card:c", "job:" + finished.id, "job:" + running.id, "job:bg"}));
  // A finished background job is still a background row (its outline).
  EXPECT_EQ(vk::find_id(v, "job:bg")->kind, vk::Node::Kind::overlay);
  EXPECT_EQ(vk::find_id(v, "job:" + finished.id)->kind, vk::Node::Kind::background);
}

}  // namespace
}  // namespace talvex::island

namespace talvex::island {
namespace {

island_model::IslandJob background(JobState state, const std::function<void(island_model::IslandJob&)>& change = {}) {
  island_model::IslandJob j = job(state);
  j.id = "bg";
  j.background = true;
  if (change) change(j);
  return j;
}

const vk::Color kOrange{1.00, 0.62, 0.24, 1};
const vk::Color kWhite60{1, 1, 1, 0.6};
const vk::Color kWhiteFull{1, 1, 1, 1};

TEST_F(Views, BackgroundRowsShowWhatTheirStateAsks) {
  struct Detail {
    vk::Color color;
    int max_lines;
  };
  struct Case {
    const char* name;
    island_model::IslandJob job;
    std::optional<std::string> reply_to;  // the state's reply target
    std::vector<std::string> texts;
    std::vector<std::string> controls;  // of open, stop, toggle, answer
    std::optional<Detail> detail;
    bool outlined;
  };
  const std::vector<Case> cases = {
      {"queued, can stop", background(JobState::Queued, [](auto& j) { j.canStop = true; }), std::nullopt,
       {"Queued", "Job", "Starts when one of the others finishes"}, {"stop"}, Detail{kWhite60, 1}, false},
      {"queued, cannot stop", background(JobState::Queued), std::nullopt,
       {"Queued", "Job", "Starts when one of the others finishes"}, {}, Detail{kWhite60, 1}, false},
      {"working with an activity and an agent",
       background(JobState::Working, [](auto& j) { j.activity = "Reading the inbox"; j.agent = "scout"; }), std::nullopt,
       {"Working", "Job", "Reading the inbox"}, {}, Detail{kWhite60, 1}, false},
      {"working as an agent", background(JobState::Working, [](auto& j) { j.agent = "scout"; }), std::nullopt,
       {"Working", "Job", "Working as scout"}, {}, Detail{kWhite60, 1}, false},
      {"working with neither", background(JobState::Working), std::nullopt, {"Working", "Job"}, {}, std::nullopt, false},
      {"working with 2 of 5 steps, can open and stop",
       [] {
         island_model::IslandJob j = job(JobState::Working, 5, 2);
         j.id = "bg";
         j.background = true;
         j.canOpen = true;
         j.canStop = true;
         return j;
       }(),
       std::nullopt, {"Working", "Job", "2/5"}, {"stop"}, std::nullopt, false},
      {"needs you with steps, a question and a note",
       [] {
         island_model::IslandJob j = job(JobState::NeedsYou, 3, 1);
         j.id = "bg";
         j.background = true;
         j.canStop = true;
         j.result = "ignored while it waits";
         j.question = "Which calendar?";
         j.note = "Ask Sam first";
         return j;
       }(),
       std::nullopt, {"Needs you", "Job", "Which calendar?", "Answer", "Ask Sam first"}, {"stop", "answer"}, std::nullopt, true},
      {"needs you, already answered", background(JobState::NeedsYou, [](auto& j) { j.question = "Which calendar?"; }), "bg",
       {"Needs you", "Job", "Which calendar?"}, {}, std::nullopt, true},
      {"needs you, another job answered", background(JobState::NeedsYou, [](auto& j) { j.question = "Which calendar?"; }),
       "other", {"Needs you", "Job", "Which calendar?", "Answer"}, {"answer"}, std::nullopt, true},
      {"needs you without a question", background(JobState::NeedsYou), std::nullopt, {"Needs you", "Job"}, {}, std::nullopt,
       true},
      {"a question outside needs you", background(JobState::Working, [](auto& j) { j.question = "Which calendar?"; }),
       std::nullopt, {"Working", "Job"}, {}, std::nullopt, false},
      {"done, can open and stop", background(JobState::Done, [](auto& j) { j.canOpen = j.canStop = true; j.result = "Sent 3 mails"; }),
       std::nullopt, {"Done", "Job", "Open", "Sent 3 mails"}, {"open"}, Detail{kWhiteFull, 2}, false},
      {"failed", background(JobState::Failed, [](auto& j) { j.result = "Could not sign in"; }), std::nullopt,
       {"Didn't finish", "Job", "Could not sign in"}, {}, Detail{kWhiteFull, 2}, false},
      {"stopped without a result", background(JobState::Stopped, [](auto& j) { j.canStop = true; }), std::nullopt,
       {"Stopped", "Job"}, {}, std::nullopt, false},
      {"done with a full reply", background(JobState::Done, [](auto& j) { j.reply = "one\ntwo"; }), std::nullopt,
       {"Done", "Job"}, {"toggle"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    island_model::IslandState state;
    if (c.reply_to) state.replyTo = island_model::IslandReplyTarget{*c.reply_to, "Weekly report"};
    model.set_state(state);
    const vk::View v = background_job_row(c.job, model, nullptr, 0);
    EXPECT_EQ(vk::texts(v), c.texts);
    std::vector<std::string> controls;
    for (const char* control : {"open", "stop", "toggle", "answer"}) {
      if (vk::find_id(v, "job:bg:" + std::string(control))) controls.push_back(control);
    }
    EXPECT_EQ(controls, c.controls);
    const vk::Node* detail = vk::find_id(v, "job:bg:detail");
    ASSERT_EQ(detail != nullptr, c.detail.has_value());
    if (detail) {
      EXPECT_EQ(detail->text_style.color, c.detail->color);
      EXPECT_EQ(detail->text_style.max_lines, c.detail->max_lines);
      EXPECT_EQ(detail->text_style.font.size, 12);
    }
    ASSERT_EQ(v->kind, vk::Node::Kind::overlay);
    EXPECT_EQ(*v->children[1]->stroke, (c.outlined ? kOrange.with_alpha(0.35) : vk::Color{0, 0, 0, 0}));
    EXPECT_EQ(v->children[1]->line_width, 1);
  }
}

TEST_F(Views, BackgroundRowReplyGivesWayToTheDetailOnlyWithAReply) {
  std::vector<std::string> toggles;
  model.onToggleReply = [&](const std::string& id) { toggles.push_back(id); };
  island_model::IslandJob j = background(JobState::Done, [](auto& j) {
    j.result = "Sent 3 mails";
    j.reply = std::string(131, 'r');
  });
  vk::Surface s = surface(background_job_row(j, model, nullptr, 0));
  const vk::Placed* chevron = placed_id(s.placed(), "job:bg:toggle");
  ASSERT_NE(chevron, nullptr);
  EXPECT_DOUBLE_EQ(chevron->frame.width, 22);
  EXPECT_DOUBLE_EQ(chevron->frame.height, 22);
  // The corners of the frame take the press, not only the arrow.
  const vk::Point corner{chevron->frame.x + 0.5, chevron->frame.y + 0.5};
  const vk::Point far_corner{chevron->frame.x + 21.5, chevron->frame.y + 21.5};
  EXPECT_EQ(s.tooltip_at(corner), "Show all of it");
  EXPECT_TRUE(vk::find(s.root(), [](const vk::Node& n) { return n.symbol == "chevron.down"; }));
  s.click(corner);
  s.click(far_corner);
  EXPECT_EQ(toggles, (std::vector<std::string>{"bg", "bg"}));
  EXPECT_NE(vk::find_id(s.root(), "job:bg:detail"), nullptr);

  model.set_open_reply("bg");
  s = surface(background_job_row(j, model, nullptr, 0));
  EXPECT_EQ(s.tooltip_at(centre(s.placed(), "job:bg:toggle")), "Show less");
  EXPECT_TRUE(vk::find(s.root(), [](const vk::Node& n) { return n.symbol == "chevron.up"; }));
  EXPECT_EQ(vk::find_id(s.root(), "job:bg:detail"), nullptr);
  const vk::Placed* block = placed_id(s.placed(), "preview:reply:bg");
  ASSERT_NE(block, nullptr);
  EXPECT_DOUBLE_EQ(block->frame.width, 388);

  // Open but without a reply: the detail line stays and nothing is pressable.
  j.reply.reset();
  const vk::View bare = background_job_row(j, model, nullptr, 0);
  EXPECT_EQ(vk::find_id(bare, "preview:reply:bg"), nullptr);
  EXPECT_EQ(vk::find_id(bare, "job:bg:toggle"), nullptr);
  EXPECT_NE(vk::find_id(bare, "job:bg:detail"), nullptr);

  model.onToggleReply = nullptr;
  j.reply = std::string(131, 'r');
  s = surface(background_job_row(j, model, nullptr, 0));
  s.click(centre(s.placed(), "job:bg:toggle"));
  EXPECT_EQ(toggles.size(), 2u);
}

TEST_F(Views, BackgroundRowControlsAndTheirMessages) {
  struct Case {
    const char* control;
    std::string tooltip;
    std::string sent;
    std::int64_t focus_raised;
  };
  island_model::IslandJob waiting = background(JobState::NeedsYou, [](auto& j) {
    j.canStop = true;
    j.question = "Which calendar?";
  });
  island_model::IslandJob done = background(JobState::Done, [](auto& j) { j.canOpen = true; });
  const std::vector<std::pair<island_model::IslandJob, Case>> cases = {
      {done, {"open", "Show what it made", R"({"jobId":"bg","type":"job_open"})", 0}},
      {waiting, {"stop", "Stop this job", R"({"jobId":"bg","type":"stop"})", 0}},
      {waiting, {"answer", "", R"({"jobId":"bg","type":"reply_target"})", 1}},
  };
  for (bool hooked : {true, false}) {
    for (const auto& [j, c] : cases) {
      SCOPED_TRACE(std::string(c.control) + (hooked ? "" : " without a hook"));
      sent.clear();
      if (!hooked) model.send = nullptr;
      const std::int64_t before = model.focusRequest();
      vk::Surface s = surface(background_job_row(j, model, nullptr, 0));
      const vk::Point at = centre(s.placed(), "job:bg:" + std::string(c.control));
      if (!c.tooltip.empty()) {
        EXPECT_EQ(s.tooltip_at(at), c.tooltip);
      }
      s.click(at);
      EXPECT_EQ(sent, (hooked ? std::vector<std::string>{c.sent} : std::vector<std::string>{}));
      // "Answer" asks for the composer's focus, hook or not.
      EXPECT_EQ(model.focusRequest() - before, c.focus_raised);
      EXPECT_EQ(model.state().replyTo, std::nullopt);  // nothing else changes locally
    }
  }
}

TEST_F(Views, ReplyChip) {
  const vk::View chip = reply_chip({"bg", "Weekly report"}, model);
  EXPECT_EQ(vk::texts(chip), (std::vector<std::string>{"Answering Weekly report"}));
  const vk::Node* label = vk::find(chip, [](const vk::Node& n) { return n.kind == vk::Node::Kind::text; });
  EXPECT_EQ(label->text_style.color, kOrange);
  EXPECT_EQ(label->text_style.max_lines, 1);
  EXPECT_TRUE(vk::find(chip, [](const vk::Node& n) { return n.symbol == "arrowshape.turn.up.left.fill" && n.color == kOrange; }));
  EXPECT_TRUE(vk::find(chip, [](const vk::Node& n) { return n.symbol == "xmark" && n.color == kOrange; }));
  ASSERT_EQ(chip->kind, vk::Node::Kind::background);
  EXPECT_EQ(*chip->children[1]->fill, kOrange.with_alpha(0.14));

  vk::Surface s = surface(reply_chip({"bg", "Weekly report"}, model));
  const vk::Placed* close = placed_id(s.placed(), "reply_chip.close");
  ASSERT_NE(close, nullptr);
  EXPECT_DOUBLE_EQ(close->frame.width, 16);
  // 4 points of padding after the close button.
  const vk::Placed* whole = placed_id(s.placed(), "reply_chip");
  EXPECT_DOUBLE_EQ(whole->frame.x + vk::fitting_size(chip).width - (close->frame.x + close->frame.width), 4);
  EXPECT_EQ(s.tooltip_at(centre(s.placed(), "reply_chip.close")), "Talk to Talvex instead");
  s.click(centre(s.placed(), "reply_chip.close"));
  EXPECT_EQ(sent, (std::vector<std::string>{R"({"jobId":null,"type":"reply_target"})"}));
  model.send = nullptr;
  s.click(centre(s.placed(), "reply_chip.close"));
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace talvex::island
