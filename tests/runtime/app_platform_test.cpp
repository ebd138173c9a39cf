#include "runtime/app_platform.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "platform/main_queue.h"
#include "runtime/app.h"

namespace talvex::runtime {
namespace {

Context test_context(const char* name) {
  Context context;
  context.identifier = std::string("com.example.") + name;
  context.data_root = std::filesystem::temp_directory_path() / (std::string("talvex-") + name);
  return context;
}

TEST(AppMainQueue, RunsOnTheApplicationsLoop) {
  std::shared_ptr<platform::MainQueue> queue;
  std::vector<std::string> ran;
  int ticks = 0;
  platform::QueuedWork timer;
  Builder builder;
  builder.setup([&](App& app) -> Status {
    queue = app_main_queue(app);
    EXPECT_TRUE(queue->is_main_thread());
    platform::QueuedWork cancelled = queue->post_after(0.01, [&] { ran.push_back("cancelled"); });
    cancelled.cancel();
    queue->post_after(0.02, [&] {
      EXPECT_TRUE(queue->is_main_thread());
      ran.push_back("after");
      timer = queue->repeating(0.01, 0.001, [&] {
        EXPECT_TRUE(queue->is_main_thread());
        if (++ticks == 3) {
          timer.cancel();
          queue->post_after(0.03, [&] { app.exit(0); });
        }
      });
    });
    app.tasks().spawn([&] {
      EXPECT_FALSE(queue->is_main_thread());
      queue->post([&] { ran.push_back("posted"); });
    });
    return {};
  });
  auto app = std::move(builder.build(test_context("queue-test"))).value();
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(ticks, 3);
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::string>{"after", "posted"}));
}

// Headless there is no display: the clipboard is one of our own, the same on
// every call, and an installation after first use changes nothing.
TEST(AppClipboard, FirstUseOrFirstInstallationWins) {
  Builder builder;
  auto app = std::move(builder.build(test_context("clipboard-test"))).value();
  auto first = app_clipboard(*app);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<platform::SimulatedClipboard>(first), nullptr);
  install_clipboard(*app, std::make_shared<platform::SimulatedClipboard>());
  EXPECT_EQ(app_clipboard(*app), first);

  Builder other_builder;
  auto other = std::move(other_builder.build(test_context("clipboard-test-2"))).value();
  auto installed = std::make_shared<platform::SimulatedClipboard>();
  install_clipboard(*other, installed);
  install_clipboard(*other, std::make_shared<platform::SimulatedClipboard>());
  EXPECT_EQ(app_clipboard(*other), installed);
}

}  // namespace
}  // namespace talvex::runtime
