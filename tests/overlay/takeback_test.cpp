// Take-back on a clock the test moves: the gate, the watcher's ticks, resume
// and stop, and the order events reach the hooks in. The agent's own input
// goes through the simulated input, so its counts are really absorbed.

#include "overlay/takeback.h"

#include <gtest/gtest.h>

#include <thread>

#include "overlay/agent_rig.h"
#include "shell/global_shortcut.h"
#include "overlay/agent_input.h"
#include "runtime/app.h"

namespace talvex::overlay {
namespace {

using platform::InputEventType;
using Lines = std::vector<std::string>;

class TakebackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks.install(rig.takeback);
    rig.pointer->set_position({100, 100});
  }
  // An agent click, then `ms` of watching in 40 ms ticks.
  void agent_click() { ASSERT_TRUE(rig.cursor.click_once(platform::SimButton::Left).ok()); }
  void watch(std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 40) {
      rig.advance(40);
      rig.takeback.watch_tick();
    }
  }

  test::AgentRig rig;
  test::HookLog hooks;
};

TEST_F(TakebackTest, TheFirstActionDrivesAndItsEventHasNulls) {
  agent_click();
  EXPECT_EQ(hooks.take(), (Lines{"hold", "emit driving"}));
  ASSERT_EQ(hooks.events.size(), 1u);
  EXPECT_EQ(to_json(hooks.events[0]).dump(),
            R"({"state":"driving","reason":null,"message":null,"canResume":false,"atMs":1700000000000})");
  EXPECT_EQ(rig.takeback.state_name(), "driving");
}

TEST_F(TakebackTest, PointerMovedAwayAfterTheGracePauses) {
  const struct {
    double dx;
    bool pauses;
  } cases[] = {{7, true}, {6, false}, {-4.25, false}};
  for (const auto& c : cases) {
    test::AgentRig r;
    test::HookLog h;
    h.install(r.takeback);
    ASSERT_TRUE(r.cursor.move_to(100, 100).ok());
    ASSERT_TRUE(r.cursor.click_once(platform::SimButton::Left).ok());
    for (int i = 0; i < 5; ++i) {  // 200 ms
      r.advance(40);
      r.takeback.watch_tick();
    }
    r.pointer->move_by(c.dx, 0);
    r.advance(40);
    r.takeback.watch_tick();
    EXPECT_EQ(r.takeback.state_name(), c.pauses ? "paused" : "driving") << c.dx;
    if (c.pauses) {
      ASSERT_EQ(h.events.size(), 2u);
      EXPECT_EQ(to_json(h.events[1]).dump(),
                R"({"state":"paused","reason":"mouse","message":"You took over - resume?","canResume":true,"atMs":1700000000240})");
      const Status next = r.cursor.click_once(platform::SimButton::Left);
      ASSERT_FALSE(next.ok());
      EXPECT_EQ(next.error(), kPausedRefusal);
    }
  }
}

TEST_F(TakebackTest, InputInTheGraceIsAbsorbedAndLaterInputIsNot) {
  agent_click();
  rig.advance(100);
  rig.server->record_input_event(InputEventType::KeyDown);  // the person types within 150 ms
  rig.takeback.watch_tick();
  watch(400);
  EXPECT_EQ(rig.takeback.state_name(), "driving");

  watch(1000);
  rig.server->record_input_event(InputEventType::LeftMouseDown);  // a click 1 s later, no move
  watch(40);
  EXPECT_EQ(rig.takeback.state_name(), "paused");
  EXPECT_EQ(hooks.events.back().reason, "click");
}

TEST_F(TakebackTest, TheGateNoticesInputBeforeTheWatcherDoes) {
  agent_click();
  rig.advance(500);
  rig.server->record_input_event(InputEventType::ScrollWheel);
  const Status refused = rig.cursor.click_once(platform::SimButton::Left);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "the person took over the mouse and keyboard (scroll) - agent control is paused until they resume");
  EXPECT_EQ(hooks.take(), (Lines{"hold", "emit driving", "drop", "emit paused"}));
}

TEST_F(TakebackTest, TwentyQuietSecondsReturnToIdle) {
  agent_click();
  watch(19'960);
  EXPECT_EQ(rig.takeback.state_name(), "driving");
  watch(40);
  EXPECT_EQ(rig.takeback.state_name(), "idle");
  EXPECT_EQ(hooks.take(), (Lines{"hold", "emit driving", "drop", "emit idle"}));
  watch(1000);
  EXPECT_EQ(hooks.take(), Lines{}) << "the watcher only acts while driving";
}

TEST_F(TakebackTest, ResumeAndStop) {
  rig.takeback.resume();
  EXPECT_EQ(hooks.take(), Lines{}) << "resume while idle does nothing";
  rig.takeback.pause("ui");
  EXPECT_EQ(rig.takeback.state_name(), "paused");
  EXPECT_EQ(hooks.events.back().reason, "ui");
  EXPECT_EQ(rig.cursor.click_once(platform::SimButton::Left).error(), kPausedRefusal);
  rig.takeback.pause("ui");
  EXPECT_EQ(hooks.take(), (Lines{"drop", "emit paused"})) << "already paused: nothing more";

  rig.pointer->move_by(50, 50);
  rig.takeback.resume();
  EXPECT_EQ(rig.takeback.state_name(), "driving");
  EXPECT_EQ(hooks.take(), (Lines{"hold", "emit resumed"}));
  watch(200);
  EXPECT_EQ(rig.takeback.state_name(), "driving") << "the anchor moved with the resume";
}

TEST_F(TakebackTest, EventsFromTwoThreadsReachTheHooksInTheirOrder) {
  rig.takeback.pause("ui");
  auto worker = [this](bool pausing) {
    for (int i = 0; i < 500; ++i) {
      if (pausing) {
        rig.takeback.pause("ui");
      } else {
        rig.takeback.resume();
      }
    }
  };
  std::thread a(worker, true), b(worker, false);
  a.join();
  b.join();
  const Lines lines = hooks.take();
  ASSERT_GE(lines.size(), 2u);
  // Each event reaches the shortcut hook, then the emitter; pauses and resumes alternate.
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    const bool pause = (i / 2) % 2 == 0;
    ASSERT_EQ(lines[i], pause ? "drop" : "hold") << i;
    ASSERT_EQ(lines[i + 1], pause ? "emit paused" : "emit resumed") << i;
  }
}

TEST(TakebackShortcut, HeldWhileDrivingAndOnlyWhenTrusted) {
  for (const bool trusted : {true, false}) {
    auto backend = std::make_shared<platform::SimulatedShortcutBackend>();
    auto service = std::make_shared<shell::GlobalShortcut>(shell::ShortcutHandler{}, backend);
    test::AgentRig rig;
    auto trust = std::make_shared<platform::SimulatedAccessibility>(trusted);
    runtime::Builder builder;
    builder.plugin(service);
    const platform::Chord stop{platform::modifier::kSuper | platform::modifier::kShift, platform::Key::Escape};
    builder.setup([&](runtime::App& app) -> Status {
      install_takeback_hooks(app, rig.takeback, nullptr, trust);
      app.tasks().spawn([&] {
        EXPECT_TRUE(rig.cursor.click_once(platform::SimButton::Left).ok());
        EXPECT_EQ(backend->registered(), trusted ? std::vector<platform::Chord>{stop} : std::vector<platform::Chord>{});
        EXPECT_EQ(backend->key_down(stop.modifiers, stop.key), trusted);
        // The press is handled on the main thread, before this later post.
        EXPECT_TRUE(app.run_on_main_thread([&] { app.exit(0); }).ok());
      });
      return {};
    });
    runtime::Context context;
    context.identifier = "com.example.takeback-test";
    context.data_root = std::filesystem::temp_directory_path() / "talvex-takeback-test";
    auto app = std::move(builder.build(context)).value();
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(rig.takeback.state_name(), trusted ? "paused" : "driving") << trusted;
    EXPECT_TRUE(backend->registered().empty()) << trusted;
  }
}

}  // namespace
}  // namespace talvex::overlay
