#include "platform/island_panel.h"

#include <gtest/gtest.h>

namespace talvex::platform {
namespace {

TEST(SimulatedIslandPanel, RecordsSettingsAndCalls) {
  SimulatedIslandPlatform platform;
  auto panel = platform.create_panel(IslandPanelSettings{});
  SimulatedIslandPanel* sim = platform.panel();
  ASSERT_NE(sim, nullptr);
  const IslandPanelSettings& s = sim->settings();
  EXPECT_EQ(s.content, (Rect{0, 0, 120, 24}));
  EXPECT_EQ(s.style_mask, 128u);
  EXPECT_EQ(s.level, 26);
  EXPECT_EQ(s.collection_behavior, 337u);
  EXPECT_EQ(s.animation_behavior, 2);
  EXPECT_TRUE(s.floating_panel && s.becomes_key_only_if_needed && s.can_become_key);
  EXPECT_FALSE(s.opaque || s.has_shadow || s.movable || s.hides_on_deactivate || s.can_become_main);

  panel->set_frame({10, 20, 30, 40}, true);
  panel->order_front_regardless();
  panel->make_key();
  EXPECT_TRUE(panel->is_key());
  panel->order_out();
  EXPECT_FALSE(panel->is_key());
  EXPECT_EQ(sim->calls(), (std::vector<std::string>{"frame", "front", "key", "out"}));
  EXPECT_EQ(sim->frame(), (Rect{10, 20, 30, 40}));
}

TEST(SimulatedIslandPanel, PointerMovesAcrossTheFrameEnterAndExit) {
  SimulatedIslandPlatform platform;
  auto panel = platform.create_panel(IslandPanelSettings{});
  std::vector<std::string> seen;
  panel->host({}, [&] { seen.push_back("enter"); }, [&] { seen.push_back("exit"); });
  panel->set_frame({100, 800, 200, 100}, true);
  platform.move_pointer({150, 850});  // not on screen yet: nothing
  EXPECT_TRUE(seen.empty());
  panel->order_front_regardless();
  platform.move_pointer({150, 850});
  platform.move_pointer({160, 860});
  platform.move_pointer({50, 850});
  platform.move_pointer({299, 899});
  platform.move_pointer({300, 899});
  EXPECT_EQ(seen, (std::vector<std::string>{"enter", "exit", "enter", "exit"}));
  ASSERT_TRUE(platform.panel()->host_settings());
  EXPECT_TRUE(platform.panel()->host_settings()->sizing_options_empty);
}

TEST(IslandPlatform, UnsupportedUntilARealPanelExists) {
  EXPECT_FALSE(default_island_platform()->supported());
  SimulatedIslandPlatform platform(false);
  EXPECT_FALSE(platform.supported());
  platform.set_supported(true);
  EXPECT_TRUE(platform.supported());
}

}  // namespace
}  // namespace talvex::platform
