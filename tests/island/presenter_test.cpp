#include "island/presenter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "island/eyes.h"

namespace talvex::island {
namespace {

namespace vk = viewkit;

const vk::Placed* find_placed(const vk::Placed& p, const std::string& id) {
  if (p.node && p.node->id == id) return &p;
  for (const vk::Placed& c : p.children) {
    if (const vk::Placed* f = find_placed(c, id)) return f;
  }
  return nullptr;
}

struct Presenter : ::testing::Test {
  std::shared_ptr<platform::ManualMainQueue> queue = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<RecordingEyes> eyes = std::make_shared<RecordingEyes>();
  IslandViewModel model{eyes};
  int redraws = 0;
  std::shared_ptr<IslandPresenter> presenter;

  void SetUp() override {
    model.set_geometry({{0, 0, 1512, 982}, 32, 180});
    model.set_shape_size({276, 32});
    IslandPresenter::Ports ports;
    ports.queue = queue;
    ports.clock = [q = queue.get()] { return q->now(); };
    ports.wall_clock = [q = queue.get()] { return 978307200 + q->now(); };
    presenter = IslandPresenter::create(model, ports);
    presenter->set_on_redraw([this] { ++redraws; });
    presenter->set_size({460, 300});
    queue->run_due();
  }

  double outline_width() const {
    const vk::Placed* p = find_placed(presenter->surface().presented(), "outline.fill");
    return p ? p->frame.width : -1;
  }
};

TEST_F(Presenter, ChangesOfOneTurnRebuildOnceWithTheirStrongestAnimation) {
  const std::size_t before = presenter->rebuilds();
  model.set_state({}, false);
  model.set_expanded(true, true);
  model.set_shape_size({460, 200}, true);
  EXPECT_EQ(presenter->rebuilds(), before);  // nothing until the turn
  queue->run_due();
  EXPECT_EQ(presenter->rebuilds(), before + 1);
  // The island's spring: the outline grows over about 0.44 s, ticked at 60 Hz.
  EXPECT_TRUE(presenter->ticking());
  ASSERT_EQ(queue->timers().size(), 1u);
  EXPECT_DOUBLE_EQ(queue->timers()[0].period, 1.0 / 60);
  EXPECT_DOUBLE_EQ(outline_width(), 276);
  const int drawn = redraws;
  queue->advance(0.1);
  EXPECT_GT(outline_width(), 276);
  EXPECT_LT(outline_width(), 460);
  EXPECT_GE(redraws - drawn, 5);
  queue->advance(0.4);
  EXPECT_DOUBLE_EQ(outline_width(), 460);
  EXPECT_FALSE(presenter->ticking());
  EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(Presenter, TheSettingsPanelEasesInAndChangesWithoutAnimationJump) {
  model.set_expanded(true);
  model.set_shape_size({460, 100});
  queue->run_due();
  EXPECT_DOUBLE_EQ(outline_width(), 460);
  // The contents cross-fade on their own transitions even so.
  EXPECT_TRUE(presenter->ticking());
  queue->advance(0.25);
  EXPECT_FALSE(presenter->ticking());
  model.set_show_settings(true, true);
  model.set_shape_size({460, 250}, false);
  queue->run_due();
  // The ease-out carries the turn: the height moves, done after 0.18 s.
  const vk::Placed* fill = find_placed(presenter->surface().presented(), "outline.fill");
  ASSERT_TRUE(fill);
  EXPECT_DOUBLE_EQ(fill->frame.height, 100);
  queue->advance(0.1);
  fill = find_placed(presenter->surface().presented(), "outline.fill");
  EXPECT_GT(fill->frame.height, 100);
  EXPECT_LT(fill->frame.height, 250);
  queue->advance(0.1);
  EXPECT_FALSE(presenter->ticking());
  model.set_shape_size({460, 120}, false);
  queue->run_due();
  EXPECT_DOUBLE_EQ(find_placed(presenter->surface().presented(), "outline.fill")->frame.height, 120);
  EXPECT_FALSE(presenter->ticking());
}

TEST_F(Presenter, DotsAndBarsAreRebuiltEveryFrameWhileShown) {
  eyes->set_enabled(false);
  island_model::IslandState thinking;
  thinking.status = island_model::IslandStatus::Thinking;
  model.set_state(thinking);
  queue->run_due();
  EXPECT_TRUE(presenter->ticking());
  const std::size_t before = presenter->rebuilds();
  queue->advance(0.5);
  EXPECT_GE(presenter->rebuilds() - before, 25u);
  // Idle with the eyes off shows no dots: the timer stops.
  model.set_state({});
  queue->run_due();
  queue->advance(0.1);
  EXPECT_FALSE(presenter->ticking());
}

TEST_F(Presenter, PointerGoesToTheSurface) {
  model.set_expanded(true);
  model.set_shape_size({460, 100});
  queue->run_due();
  int collapses = 0;
  model.onCollapse = [&] { ++collapses; };
  const vk::Placed* close = find_placed(presenter->surface().placed(), "header.close");
  ASSERT_TRUE(close);
  const vk::Point at{close->frame.x + close->frame.width / 2, close->frame.y + close->frame.height / 2};
  const int drawn = redraws;
  presenter->pointer_moved(at);
  EXPECT_EQ(presenter->surface().hovered(), "header.close");
  presenter->pointer_down(at);
  presenter->pointer_up(at);
  EXPECT_EQ(collapses, 1);
  presenter->pointer_left();
  EXPECT_FALSE(presenter->surface().hovered());
  EXPECT_EQ(redraws - drawn, 4);
}

TEST_F(Presenter, KeysReachTheFocusedComposerAndItsDraft) {
  std::vector<std::string> sent;
  model.send = [&](const nlohmann::json& a) { sent.push_back(a.dump()); };
  model.set_expanded(true);
  queue->run_due();
  model.request_focus();
  queue->run_due();
  ASSERT_EQ(presenter->surface().focused_field(), "composer.field");
  EXPECT_TRUE(model.composerFocused());
  for (const char* c : {"h", "i"}) EXPECT_TRUE(presenter->key(vk::KeyEvent::typed(c)));
  EXPECT_EQ(model.draft(), "hi");
  const int drawn = redraws;
  presenter->key(vk::KeyEvent::pressed(vk::Key::left));  // only the caret moves: drawn at once
  EXPECT_EQ(redraws, drawn + 1);
  presenter->commit_text("!");
  EXPECT_EQ(model.draft(), "h!i");
  queue->run_due();
  presenter->key(vk::KeyEvent::pressed(vk::Key::enter));
  EXPECT_EQ(sent, std::vector<std::string>{R"({"text":"h!i","type":"submit"})"});
  queue->run_due();
  EXPECT_EQ(presenter->surface().field_editing("composer.field")->text(), "");
}

TEST(AnimationFor, EachChangeItsAnimation) {
  using K = vk::Animation::Kind;
  struct Case {
    ModelChange change;
    K kind;
  } cases[] = {
      {{ModelField::Expanded, true}, K::spring},   {{ModelField::ShapeSize, true}, K::spring},
      {{ModelField::OpenReply, true}, K::spring},  {{ModelField::ShowSettings, true}, K::ease_out},
      {{ModelField::Expanded, false}, K::none},    {{ModelField::ShowSettings, false}, K::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(animation_for(c.change).kind, c.kind) << static_cast<int>(c.change.field);
  }
  EXPECT_DOUBLE_EQ(animation_for({ModelField::Expanded, true}).spring.response, 0.34);
  EXPECT_DOUBLE_EQ(animation_for({ModelField::ShowSettings, true}).ease.duration, 0.18);
}

}  // namespace
}  // namespace talvex::island
