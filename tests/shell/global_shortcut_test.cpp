#include "shell/global_shortcut.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::shell {
namespace {

using runtime::Builder;
using runtime::Context;

using platform::Key;
using platform::SimulatedShortcutBackend;
using platform::modifier::kShift;
using platform::modifier::kSuper;

Context context() {
  Context c;
  c.identifier = "com.example.shortcut-test";
  c.data_root = std::filesystem::temp_directory_path() / "talvex-shortcut-test";
  return c;
}

TEST(GlobalShortcut, PressAndReleaseReachTheOneHandlerOnTheMainThread) {
  auto backend = std::make_shared<SimulatedShortcutBackend>();
  std::vector<std::string> seen;
  bool on_main = true;
  auto service = std::make_shared<GlobalShortcut>(
      [&](runtime::App& app, const Shortcut& s, ShortcutState state) {
        on_main = on_main && app.on_main_thread();
        seen.push_back(s.to_string() + (state == ShortcutState::Pressed ? " down" : " up"));
        if (seen.size() == 2) app.exit(0);
      },
      backend);
  Builder builder;
  builder.plugin(service);
  builder.setup([&](runtime::App& app) -> Status {
    EXPECT_EQ(global_shortcut(app), service);
    EXPECT_TRUE(service->register_shortcut({kSuper | kShift, Key::KeyY}).ok());
    app.tasks().spawn([backend] {
      EXPECT_FALSE(backend->key_down(kSuper, Key::KeyY)) << "not the registered chord";
      EXPECT_TRUE(backend->key_down(kSuper | kShift, Key::KeyY));
      EXPECT_TRUE(backend->key_up(kSuper | kShift, Key::KeyY));
    });
    return {};
  });
  auto app = std::move(builder.build(context())).value();
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"Super+Shift+KeyY down", "Super+Shift+KeyY up"}));
  EXPECT_TRUE(on_main);
}

TEST(GlobalShortcut, RegistrationRules) {
  auto backend = std::make_shared<SimulatedShortcutBackend>();
  GlobalShortcut service([](runtime::App&, const Shortcut&, ShortcutState) {}, backend);
  const Shortcut y{kSuper | kShift, Key::KeyY};
  const Shortcut h{kSuper | kShift, Key::KeyH};
  backend->hold_elsewhere(h, "HotKey already registered");

  EXPECT_TRUE(service.register_shortcut(y).ok());
  EXPECT_FALSE(service.register_shortcut(y).ok()) << "twice";
  const auto refused = service.register_shortcut(h);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "HotKey already registered");
  EXPECT_FALSE(service.is_registered(h));
  EXPECT_EQ(backend->registered(), std::vector<Shortcut>{y});

  EXPECT_TRUE(service.unregister_shortcut(y).ok());
  EXPECT_FALSE(service.is_registered(y));
  EXPECT_FALSE(service.unregister_shortcut(y).ok());
  EXPECT_TRUE(backend->registered().empty());
  EXPECT_TRUE(service.register_shortcut(y).ok()) << "free again after unregistering";
}

}  // namespace
}  // namespace talvex::shell
