#include "app/shell_links.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "test_app.h"
#include "island/bridge.h"
#include "memory/ambient_capture.h"
#include "shell/tray_state.h"

namespace talvex::app {
namespace {

TEST(ShellLinks, TheEyeSwitchLogsOnlyChanges) {
  auto links = program_shell_links();
  EXPECT_FALSE(links.island->active());
  links.set_eye_awake(true);
  log::Capture capture;
  links.set_eye_awake(true);
  links.set_eye_awake(false);
  links.set_eye_awake(false);
  links.set_eye_awake(true);
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"eye: awake state changed \u2192 ambient capture paused",
                                                          "eye: awake state changed \u2192 ambient capture resumed"}));
  EXPECT_TRUE(memory::eye_awake_flag());
}

}  // namespace
}  // namespace talvex::app

namespace talvex::app {
namespace {

class RecordingItem final : public shell::TrayCheckItem {
 public:
  Status set_checked(bool checked) override {
    marks.push_back(checked);
    return failing ? fail("menu gone") : Status{};
  }
  std::vector<bool> marks;
  bool failing = false;
};

TEST(ShellLinks, TheIslandsTrayItemsAreSetThroughTheTrayState) {
  bind_island_bridge();
  auto app = test::build();
  // No tray state yet: the step is skipped.
  macos_island::set_eyes(*app, true);

  auto tray = std::make_shared<shell::TrayState>();
  auto eyes = std::make_shared<RecordingItem>();
  ASSERT_TRUE(app->manage(tray));
  macos_island::set_eyes(*app, false);  // no item yet
  (*tray->flags.lock())->island_eyes = eyes;
  macos_island::set_eyes(*app, false);
  eyes->failing = true;
  log::Capture capture;
  macos_island::set_eyes(*app, true);
  EXPECT_EQ(eyes->marks, (std::vector<bool>{false, true}));
  EXPECT_TRUE(capture.contains("tray: set island-eyes checked(true) failed: menu gone"));
  EXPECT_TRUE(island::read_island_eyes_choice(*app));
  island::install_bridge_links({});
}

}  // namespace
}  // namespace talvex::app
