#include "app/shell_links.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "activity/active_app_context_state.h"
#include "activity/app_memory.h"
#include "agent/hexarn_local_state.h"
#include "memory_engine/store.h"
#include "memory_engine/voice_memory_state.h"
#include "platform/desktop_windows.h"
#include "support/temp_dir.h"

#include "common/log.h"
#include "test_app.h"
#include "island/bridge.h"
#include "memory/ambient_capture.h"
#include "runtime/window_control.h"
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

// The island's "open_settings" action opens the dashboard at the route.
TEST(ShellLinks, TheIslandOpensTheDashboardAtItsSettings) {
  bind_island_bridge();
  auto app = test::build();
  ASSERT_TRUE(island::bridge_links().open_dashboard_at(*app, "/settings").ok());
  ASSERT_TRUE(app->has_window("dashboard"));
  auto address = runtime::window_control(*app).url("dashboard");
  ASSERT_TRUE(address.ok()) << address.error();
  EXPECT_NE(address->find("/settings"), std::string::npos) << *address;
  island::install_bridge_links({});
}

}  // namespace
}  // namespace talvex::app

namespace talvex::app {
namespace {

// The reporter as the program binds it: the context state, and each switch
// stored in the memory store with a recall that reaches the pages.
TEST(ShellLinks, ActiveAppReportsReachTheContextAndTheMemoryStore) {
  talvex::testing::TempDir dir;
  auto app = test::build();
  auto context = std::make_shared<activity::ActiveAppContextState>();
  (*context->context.write())->active_character_id = "c7";
  ASSERT_TRUE(app->manage(context));
  auto desktop = std::make_shared<platform::SimulatedDesktopWindows>();
  shell::ActiveAppReporter reporter(*app, program_active_app_links(desktop));

  // Without a memory store only the context follows.
  desktop->set_frontmost_application(platform::FrontmostApplication{1, "Mail", "org.example.mail"});
  EXPECT_TRUE(reporter.cycle());
  EXPECT_EQ((*context->context.read())->active_app, (activity::ActiveAppInfo{"Mail", "org.example.mail", {}}));

  auto store = memory::MemoryStore::open(
      {dir.path() / "m", memory::MemoryEngineConfig::application(), memory::EmbeddingProvider::disabled()});
  ASSERT_TRUE(store.ok());
  auto state = std::make_shared<memory::VoiceMemoryState>(*store);
  ASSERT_TRUE(app->manage(state));
  memory::MemoryRecord voice;
  voice.id = "v1";
  voice.scope = activity::application_scope("voice:c7", "voice_capture", {"v"});
  voice.content = "notes taken in the Editor";
  voice.created_at_unix_ms = voice.updated_at_unix_ms = activity::system_unix_millis();
  voice.importance_score = 0.5f;
  ASSERT_TRUE(state->store()->upsert({voice, "v1"}).ok());

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> recalls;
  app->events().listen("bar:active-app-recall", [&](const runtime::Event& e) {
    std::lock_guard lock(m);
    recalls.push_back(e.payload);
    cv.notify_all();
  });
  desktop->set_frontmost_application(platform::FrontmostApplication{1, "Editor", "org.example.editor"});
  EXPECT_TRUE(reporter.cycle());
  EXPECT_EQ((*context->context.read())->active_app, (activity::ActiveAppInfo{"Editor", "org.example.editor", {}}));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !recalls.empty(); }));
    EXPECT_EQ(recalls[0].rfind(R"({"app":"Editor","bundle_id":"org.example.editor","url":null,"hits":[{"id":"v1",)", 0),
              0u);
  }
  std::vector<std::string> switches;
  auto records = state->store()->scan_memory_records();
  ASSERT_TRUE(records.ok());
  for (const auto& record : *records) {
    if (record.id != "v1") switches.push_back(record.scope.namespace_ + " " + record.metadata.at("app_name"));
  }
  EXPECT_EQ(switches, std::vector<std::string>{"activity:c7 Editor"});
}

}  // namespace
}  // namespace talvex::app

namespace talvex::app {
namespace {

// The wake watchdog reads the agent's turn count as its stream flag and the
// agent's last activity as its last stream event.
TEST(ShellLinks, TheWakeWatchdogSeesTheAgentsStream) {
  auto app = test::build();
  auto watch = program_agent_watch(*app);
  EXPECT_FALSE(watch.read()) << "no agent state registered";
  auto state = std::make_shared<agent::HexarnLocalState>();
  ASSERT_TRUE(app->manage(state));
  auto idle = watch.read();
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->status, shell::AgentWatch::Status::Stopped);
  EXPECT_EQ(idle->process, shell::AgentWatch::Process::None);
  EXPECT_FALSE(idle->streaming);

  state->active_turn_count->fetch_add(1);
  state->last_activity_ms->store(1'800'000'000'123);
  auto streaming = watch.read();
  ASSERT_TRUE(streaming);
  EXPECT_TRUE(streaming->streaming);
  EXPECT_EQ(streaming->last_stream_event_ms, 1'800'000'000'123);
  state->active_turn_count->fetch_sub(1);
  EXPECT_FALSE(watch.read()->streaming);
}

}  // namespace
}  // namespace talvex::app
