#pragma once
// A headless application with the overlay commands registered over a
// program of simulated screens, recording its windows and emits.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "agent_rig.h"
#include "commands/registry.h"
#include "overlay/commands.h"
#include "overlay/overlay_windows.h"
#include "overlay/program.h"
#include "platform/accessibility.h"
#include "platform/screen_source.h"
#include "shell/global_shortcut.h"
#include "support/command_app.h"
#include "support/temp_dir.h"

namespace talvex::overlay::test {

using Lines = std::vector<std::string>;

class OverlayApp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_overlay_commands(*registry, {&rig.cursor, &rig.takeback, nullptr, &program}).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root", [this](runtime::Builder& b) { b.plugin(service); });
    recorder = std::make_unique<runtime::test::EventRecorder>(app->events());
    program.state = state;
    program.screens = screens;
    screens->set_monitors({{5, "left", 0, 0, 1000, 800, true}, {6, "right", 1000, 0, 500, 400, false}});
    program.windows = std::make_shared<OverlayWindows>(OverlayWindowParts{
        app.get(), state, trust, [this] { ++trackers; },
        [this] { return overlay_list_displays(*screens); }});
  }
  OverlayWindows& windows() { return *program.windows; }

  // The emits since the last look as "target name payload".
  Lines emits() {
    Lines out;
    for (const auto& e : recorder->all()) out.push_back(e.target.value_or("*") + " " + e.name + " " + e.payload);
    recorder->clear();
    return out;
  }
  // A call from the page of window `label`.
  std::string call_from(const std::string& label, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<runtime::Answer>>();
    auto future = promise->get_future();
    runtime::Invocation inv;
    inv.command = command;
    inv.window_label = label;
    inv.webview_label = label;
    inv.origin = "talvex://localhost";
    inv.payload = runtime::test::args_value(args);
    inv.resolver = runtime::Resolver([promise](runtime::Answer a) { promise->set_value(std::move(a)); });
    app->invoke(std::move(inv));
    const auto answer = future.get();
    if (answer.ok) return "ok " + answer.json;
    return "err " + nlohmann::json::parse(answer.json).get<std::string>();
  }
  bool visible(const std::string& label) { return app->window(label).value().visible; }
  nlohmann::json property(const std::string& label, const std::string& name) {
    const auto record = app->window(label).value();
    const auto it = record.properties.find(name);
    return it == record.properties.end() ? nlohmann::json() : it->second;
  }

  AgentRig rig;
  talvex::testing::TempDir dir;
  std::shared_ptr<platform::SimulatedShortcutBackend> shortcuts = std::make_shared<platform::SimulatedShortcutBackend>();
  std::shared_ptr<shell::GlobalShortcut> service =
      std::make_shared<shell::GlobalShortcut>(shell::ShortcutHandler{}, shortcuts);
  std::shared_ptr<platform::SimulatedAccessibility> trust = std::make_shared<platform::SimulatedAccessibility>(true);
  std::shared_ptr<platform::SimulatedScreenSource> screens = std::make_shared<platform::SimulatedScreenSource>();
  std::shared_ptr<OverlayRecordLock> state = std::make_shared<OverlayRecordLock>();
  OverlayProgram program;
  std::unique_ptr<runtime::App> app;
  std::unique_ptr<runtime::test::EventRecorder> recorder;
  int trackers = 0;
};

}  // namespace talvex::overlay::test
