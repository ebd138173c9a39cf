// Cursor control on the simulated input: the guard, the action frame, the
// operations' steps and waits, and their failures, through the commands and
// the socket's input arms.

#include "overlay/cursor_control.h"

#include <gtest/gtest.h>

#include "memory/ambient_capture.h"
#include "overlay/agent_rig.h"
#include "overlay/commands.h"
#include "overlay/protocol.h"
#include "support/command_app.h"
#include "support/temp_dir.h"

namespace talvex::overlay {
namespace {

using nlohmann::json;
using Log = std::vector<std::string>;

class Cursor : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_overlay_commands(*registry, {&rig.cursor, &rig.takeback}).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root");
  }
  std::string call(const std::string& command, json args = json::object()) {
    return talvex::testing::call(*app, command, std::move(args));
  }
  // The calls made since the last look, without the backend's own creation.
  Log calls() {
    Log out;
    for (auto& line : rig.input->log()) {
      if (!first_create_seen && line == "create") {
        first_create_seen = true;
        continue;
      }
      out.push_back(line);
    }
    rig.input->clear_log();
    return out;
  }
  OverlayArms arms() {
    OverlayArms a;
    a.click_once = [this](MouseButton b) {
      return rig.cursor.click_once(b == MouseButton::Right ? platform::SimButton::Right : platform::SimButton::Left);
    };
    a.cursor_move = [this](std::int32_t x, std::int32_t y) { return rig.cursor.move_to(x, y); };
    return a;
  }

  test::AgentRig rig;
  talvex::testing::TempDir dir;
  std::unique_ptr<runtime::App> app;
  bool first_create_seen = false;
};

TEST_F(Cursor, GuardTruthTableForACommandAndASocketArm) {
  const std::string refused = std::string("err ") + kSleepingRefusal;
  for (int bits = 0; bits < 8; ++bits) {
    rig.eye = bits & 1;
    rig.fill = (bits & 2) ? 1 : 0;
    rig.island = bits & 4;
    const bool passes = bits != 0;
    EXPECT_EQ(call("cursor_click"), passes ? "ok null" : refused) << bits;
    const json reply = overlay_socket_handle_request(arms(), R"({"op":"click","button":"right"})");
    const json expected = passes ? json{{"ok", true}} : json{{"ok", false}, {"error", kSleepingRefusal}};
    EXPECT_EQ(reply, expected) << bits;
    EXPECT_EQ(calls(), passes ? Log({"button left click", "button right click"}) : Log{}) << bits;
  }
}

TEST_F(Cursor, AnAgentFillOpensTheGuardUntilItsEnd) {
  rig.eye = false;
  test::AgentRig* r = &rig;
  CursorControl filled(CursorPorts{[] { return false; }, [] { return memory::agent_fill_depth(); }, [] { return false; },
                                   {}, r->input, {}, {}, &r->takeback});
  EXPECT_FALSE(filled.click_once(platform::SimButton::Left).ok());
  EXPECT_EQ(call("begin_agent_fill"), "ok null");
  EXPECT_TRUE(filled.click_once(platform::SimButton::Left).ok());
  EXPECT_EQ(call("end_agent_fill"), "ok null");
  EXPECT_EQ(call("end_agent_fill"), "ok null");
  EXPECT_EQ(memory::agent_fill_depth(), 0);
  const Status again = filled.click_once(platform::SimButton::Left);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), kSleepingRefusal);
}

TEST_F(Cursor, KeyNames) {
  const struct {
    const char* name;
    std::string answer;
    Log log;
  } cases[] = {
      {"ArrowLeft", "ok null", {"create", "key left click", "drop"}},
      {"ESC", "ok null", {"create", "key escape click", "drop"}},
      {"meta", "ok null", {"create", "key command click", "drop"}},
      {"PageDown", "ok null", {"create", "key pagedown click", "drop"}},
      {"Shift", "ok null", {"create", "key shift click", "drop"}},
      {"F5", "err unsupported key name: 'F5'", {}},
      {"tab ", "err unsupported key name: 'tab '", {}},
      {"\xC3\x89sc", "err unsupported key name: '\xC3\x89sc'", {}},
  };
  first_create_seen = true;
  for (const auto& c : cases) {
    EXPECT_EQ(call("keyboard_key", {{"name", c.name}}), c.answer) << c.name;
    EXPECT_EQ(calls(), c.log) << c.name;
  }
}

TEST_F(Cursor, TypedFieldsWithTabsAndWaitsBetweenThem) {
  EXPECT_EQ(call("keyboard_type_fields", {{"fields", {"ann", "b", "Ç"}}}), "ok null");
  EXPECT_EQ(calls(), (Log{"text ann", "wait 120",                                  //
                          "create", "key tab click", "drop", "wait 80", "text b", "wait 120",  //
                          "create", "key tab click", "drop", "wait 80", "text Ç", "wait 120"}));
  EXPECT_EQ(call("keyboard_type_fields", {{"fields", json::array()}}), "ok null");
  EXPECT_EQ(calls(), Log{});

  rig.input->fail_call("key tab", "no tab");
  EXPECT_EQ(call("keyboard_type_fields", {{"fields", {"x", "y"}}}), "err tab key failed: no tab");
  EXPECT_EQ(calls(), (Log{"text x", "wait 120", "create", "drop"}));
  rig.input->clear_failures();
  rig.input->fail_create("gone", 1);
  EXPECT_EQ(call("keyboard_type_fields", {{"fields", {"x", "y"}}}), "err simulated init failed: gone");
}

TEST_F(Cursor, ADragFailingAfterThePressReleasesTheButton) {
  rig.input->fail_call("move_to 30 40", "off screen");
  EXPECT_EQ(call("cursor_drag", {{"fromX", 1}, {"fromY", 2}, {"toX", 30}, {"toY", 40}, {"button", "right"}}),
            "err simulated move_to(30, 40) failed: off screen");
  EXPECT_EQ(calls(), (Log{"look_at 30 40", "move_to 1 2", "button right press", "button right release"}));
  EXPECT_EQ(rig.pointer->pressed_buttons(), 0u);

  rig.input->clear_failures();
  rig.input->fail_call("button left press", "stuck");
  EXPECT_EQ(call("cursor_drag", {{"fromX", 1}, {"fromY", 2}, {"toX", 3}, {"toY", 4}}),
            "err simulated button(left, press) failed: stuck");
  EXPECT_EQ(calls(), (Log{"look_at 3 4", "move_to 1 2"})) << "nothing after a failed press";
}

TEST_F(Cursor, PasteThroughTheClipboardThenControlV) {
  first_create_seen = true;
  EXPECT_EQ(call("keyboard_paste", {{"text", "héllo"}}), "ok null");
  EXPECT_EQ(rig.clipboard, Log{"héllo"});
  EXPECT_EQ(calls(), (Log{"create", "key control press", "key v click", "key control release", "drop"}));

  rig.input->fail_call("key v", "refused");
  EXPECT_EQ(call("keyboard_paste", {{"text", "x"}}), "err v click: refused");
  EXPECT_EQ(calls(), (Log{"create", "key control press", "key control release", "drop"}))
      << "the modifier goes up after a failed v";

  rig.input->clear_failures();
  rig.input->fail_call("key control press", "busy");
  EXPECT_EQ(call("keyboard_paste", {{"text", "x"}}), "err meta press: busy");
  rig.input->clear_failures();
  rig.clipboard_result = fail("no owner");
  EXPECT_EQ(call("keyboard_paste", {{"text", "x"}}), "err pbcopy write failed: no owner");
  EXPECT_EQ(calls(), (Log{"create", "drop"}));
}

TEST_F(Cursor, ScreenChangingActionsAreCounted) {
  const struct {
    const char* command;
    json args;
    std::uint64_t counted;
    Log log;
  } cases[] = {
      {"cursor_move_to", {{"x", 5}, {"y", -6}}, 0, {"look_at 5 -6", "move_to 5 -6"}},
      {"cursor_move_relative", {{"dx", -1}, {"dy", 2}}, 0, {"move_relative -1 2"}},
      {"cursor_click", {{"button", "middle"}}, 1, {"button middle click"}},
      {"cursor_scroll", {{"amount", 3}}, 1, {"scroll 3 vertical"}},
      {"cursor_scroll", {{"amount", -2}, {"axis", "horizontal"}}, 1, {"scroll -2 horizontal"}},
      {"keyboard_type", {{"text", "hi"}}, 1, {"text hi"}},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = agent_input_count().load();
    EXPECT_EQ(call(c.command, c.args), "ok null") << c.command;
    EXPECT_EQ(agent_input_count().load() - before, c.counted) << c.command;
    EXPECT_EQ(calls(), c.log) << c.command;
  }
  const std::uint64_t before = agent_input_count().load();
  EXPECT_EQ(call("cursor_click", {{"button", "Right"}}).rfind("err invalid args `button` for command `cursor_click`", 0),
            0u);
  EXPECT_EQ(call("cursor_scroll", {{"amount", 1}, {"axis", "diagonal"}}).rfind("err invalid args `axis`", 0), 0u);
  rig.eye = false;
  EXPECT_EQ(call("cursor_click"), std::string("err ") + kSleepingRefusal);
  EXPECT_EQ(agent_input_count().load(), before) << "refused calls count nothing";
}

TEST_F(Cursor, AFailedCreationIsNotRemembered) {
  rig.input->fail_create("not allowed", 1);
  EXPECT_EQ(call("cursor_backend_name"),
            "err could not initialise simulated: not allowed (on macOS the Accessibility permission is required)");
  EXPECT_EQ(call("cursor_move_to", {{"x", 1}, {"y", 1}}), "ok null") << "the next action creates it";
  EXPECT_EQ(call("cursor_backend_name"), "ok \"simulated\"");
  EXPECT_EQ(rig.input->live_instances(), 1);

  rig.cursor.poison_backend_for_test();
  EXPECT_EQ(call("cursor_click"), "err cursor backend mutex poisoned");
  EXPECT_EQ(rig.takeback.state_name(), "driving") << "the action still ended";
  EXPECT_EQ(call("keyboard_key", {{"name", "tab"}}), "ok null") << "separate instances do not need the backend";
}

}  // namespace
}  // namespace talvex::overlay
