#include "island/talvex_island.h"

#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "rig.h"

namespace talvex::island {
namespace {

class EntryPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    IslandController::reset_shared();
    configure_island(rig.ports());
  }
  void TearDown() override {
    IslandController::reset_shared();
    configure_island({});
  }
  IslandController& controller() { return *IslandController::shared(); }

  // Runs `calls` on a worker thread, then what it queued on the main thread.
  template <typename F>
  void from_worker(F calls) {
    std::thread worker(calls);
    worker.join();
    rig.queue->run_due();
  }

  test::Rig rig;
};

TEST_F(EntryPoints, UnsupportedDoesNothing) {
  rig.platform->set_supported(false);
  EXPECT_FALSE(talvex_island_supported());
  EXPECT_FALSE(talvex_island_start(&test::record_action));
  talvex_island_update(R"({"label": "x"})");
  talvex_island_set_expanded(true, true);
  talvex_island_toggle(true);
  talvex_island_set_visible(true);
  talvex_island_set_eyes(false);
  talvex_island_look_at(1, 2);
  talvex_island_voice(0.5, 0.5);
  from_worker([] { talvex_island_set_expanded(true, false); });
  EXPECT_EQ(rig.platform->panel_count(), 0u);
  EXPECT_TRUE(rig.eyes->calls.empty());
  EXPECT_EQ(rig.queue->pending(), 0u);
}

TEST_F(EntryPoints, OnTheMainThreadTheyRunInline) {
  EXPECT_TRUE(talvex_island_supported());
  EXPECT_TRUE(talvex_island_start(&test::record_action));
  EXPECT_EQ(rig.platform->panel_count(), 1u);
  talvex_island_set_expanded(true, false);
  EXPECT_TRUE(controller().model().expanded());
  talvex_island_update(nullptr);
  talvex_island_update("{\"label\": \"a\xff\"}");  // repaired, not refused
  EXPECT_EQ(controller().model().state().label, "a\xEF\xBF\xBD");
  talvex_island_look_at(1e300, -5);  // off every screen: passed on as it is
  talvex_island_voice(0.25, 1);
  EXPECT_EQ(rig.eyes->calls.at(rig.eyes->calls.size() - 2), "look_at 1e+300 -5");
  EXPECT_EQ(rig.eyes->calls.back(), "voice 0.25 1");
}

TEST_F(EntryPoints, StartAnswersTrueWhileStillQueued) {
  bool started = false;
  std::thread worker([&] { started = talvex_island_start(&test::record_action); });
  worker.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(rig.platform->panel_count(), 0u);
  rig.queue->run_due();
  EXPECT_EQ(rig.platform->panel_count(), 1u);
}

TEST_F(EntryPoints, AWorkersFreedBufferStillArrivesWhole) {
  talvex_island_start(&test::record_action);
  const std::string label(5000, 'L');
  from_worker([&] {
    const std::string text = R"({"status": "speaking", "label": ")" + label + R"("})";
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    talvex_island_update(buffer.get());
    std::memset(buffer.get(), 'x', text.size());
    buffer.reset();
  });
  EXPECT_EQ(controller().model().state().label, label);
  EXPECT_EQ(controller().model().state().status, island_model::IslandStatus::Speaking);
}

TEST_F(EntryPoints, TwoQuickTogglesFromAWorkerExpandThenCollapse) {
  talvex_island_start(&test::record_action);
  from_worker([] {
    talvex_island_toggle(false);
    talvex_island_toggle(false);
  });
  EXPECT_FALSE(controller().model().expanded());
  EXPECT_EQ(rig.take_actions(), (std::vector<std::string>{R"({"type":"expanded","value":true})",
                                                          R"({"type":"expanded","value":false})"}));
}

TEST_F(EntryPoints, CallsFromOneThreadKeepTheirOrder) {
  from_worker([] {
    talvex_island_start(&test::record_action);
    talvex_island_update(R"({"label": "first"})");
    talvex_island_set_expanded(true, true);
    talvex_island_set_visible(false);
    talvex_island_update(R"({"label": "second"})");
    talvex_island_set_eyes(false);
    talvex_island_set_visible(true);
  });
  EXPECT_EQ(controller().model().state().label, "second");
  EXPECT_FALSE(controller().model().expanded());
  EXPECT_TRUE(rig.panel().visible());
  EXPECT_EQ(rig.eyes->calls, (std::vector<std::string>{"visible true", "expanded true", "expanded false",
                                                       "visible false", "enabled false", "visible true"}));
}

}  // namespace
}  // namespace talvex::island
