#include "commands/table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands/registry.h"

namespace talvex::commands {
namespace {

// Whether each row has its owner's handler is asked of the assembled program
// (Assembly.EveryRowHasAHandler).
TEST(CommandTable, HasEveryRowOnce) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), kCommandCount);

  std::set<std::string_view> names;
  for (const Row& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_GE(row.name.size(), 5u);
    EXPECT_LE(row.name.size(), 38u);
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << row.name;
    EXPECT_EQ(find_row(row.name), &row);
  }
}

TEST(CommandTable, NamesMatchOnlyWhole) {
  EXPECT_NE(find_row("greet"), nullptr);
  EXPECT_NE(find_row("marketplace_extension_install_from_zip"), nullptr);
  for (std::string_view near : {"Greet", "greet ", " greet", "gree", "greets", "", "plugin:app|version"}) {
    EXPECT_EQ(find_row(near), nullptr) << near;
  }
}

TEST(CommandTable, RowsCarryTheirArgumentsInOrder) {
  const Row* drag = find_row("cursor_drag");
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(drag->owner, Owner::Overlay);
  EXPECT_EQ(drag->mode, Mode::Sync);
  const std::vector<ArgSpec> drag_args = {{"fromX", ArgType::I32}, {"fromY", ArgType::I32}, {"toX", ArgType::I32},
                                          {"toY", ArgType::I32},   {"button", ArgType::Enum, true}};
  EXPECT_EQ(drag->args, drag_args);

  const Row* chat = find_row("hexarn_local_chat_stream");
  ASSERT_NE(chat, nullptr);
  const std::vector<ArgSpec> chat_args = {{"sessionId", ArgType::Text},
                                          {"message", ArgType::Text},
                                          {"images", ArgType::TextList, true},
                                          {"onEvent", ArgType::Channel}};
  EXPECT_EQ(chat->args, chat_args);

  const Row* window = find_row("capture_window_screenshot");
  ASSERT_NE(window, nullptr);
  const std::vector<ArgSpec> window_args = {{"matcher", ArgType::Record, false, "WindowMatcher"},
                                            {"options", ArgType::Record, true, "CaptureOptions"}};
  EXPECT_EQ(window->args, window_args);

  // Only the two streaming commands take a channel, both as `onEvent`.
  std::set<std::string_view> channels;
  for (const Row& row : command_table()) {
    for (const ArgSpec& a : row.args) {
      if (a.type == ArgType::Channel) {
        EXPECT_EQ(a.key, "onEvent");
        channels.insert(row.name);
      }
    }
  }
  EXPECT_EQ(channels, (std::set<std::string_view>{"hexarn_local_chat_stream", "hexarn_jobs_watch"}));
}

TEST(Registry, RefusesHandlersThatDoNotMatchTheirRow) {
  Registry registry;
  const auto body = [](std::int32_t, std::int32_t) {};
  struct Case {
    std::string what;
    Status status;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"unknown name", registry.sync("cursor_moveto", body, arg::i32("x"), arg::i32("y")),
                   "command cursor_moveto is not in the command table"});
  cases.push_back({"wrong mode", registry.async("cursor_move_to", body, arg::i32("x"), arg::i32("y")),
                   "command cursor_move_to runs sync in the command table, not async"});
  cases.push_back({"wrong kind", registry.sync("cursor_move_to", body, arg::i32("x"), arg::u32("y")),
                   "command cursor_move_to takes `x` i32, `y` i32 in the command table, not `x` i32, `y` u32"});
  cases.push_back({"wrong key", registry.sync("cursor_move_to", body, arg::i32("x"), arg::i32("Y")),
                   "command cursor_move_to takes `x` i32, `y` i32 in the command table, not `x` i32, `Y` i32"});
  cases.push_back({"wrong order", registry.sync("cursor_move_to", body, arg::i32("y"), arg::i32("x")),
                   "command cursor_move_to takes `x` i32, `y` i32 in the command table, not `y` i32, `x` i32"});
  cases.push_back({"optional for required",
                   registry.sync(
                       "greet", [](std::optional<std::string>) {}, arg::opt_text("name")),
                   "command greet takes `name` text in the command table, not `name` text?"});
  cases.push_back({"missing argument", registry.sync("show_main_bar", [](std::int32_t) {}, arg::i32("x")),
                   "command show_main_bar takes no arguments in the command table, not `x` i32"});
  cases.push_back({"record name",
                   registry.sync(
                       "voice_out_speak", [](json::Value) {},
                       arg::record<json::Value>("job", "SpeakJobs", [](const json::Value& v) { return json::ReadResult<json::Value>(v); })),
                   "command voice_out_speak takes `job` record SpeakJob in the command table, not `job` record "
                   "SpeakJobs"});
  // Context arguments are not part of the row.
  cases.push_back({"context arguments are not in the row",
                   registry.sync(
                       "cursor_move_to", [](runtime::App&, std::int32_t, std::int32_t) {}, arg::app(), arg::i32("x"),
                       arg::i32("y")),
                   ""});
  cases.push_back({"duplicate", registry.sync("cursor_move_to", body, arg::i32("x"), arg::i32("y")),
                   "command cursor_move_to is registered twice"});
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_TRUE(c.status.ok()) << c.what << ": " << c.status.error();
    } else {
      ASSERT_FALSE(c.status.ok()) << c.what;
      EXPECT_EQ(c.status.error(), c.error) << c.what;
    }
  }
  const auto left = registry.unregistered();
  EXPECT_EQ(left.size(), kCommandCount - 1);
  EXPECT_EQ(std::find(left.begin(), left.end(), "cursor_move_to"), left.end());
}

}  // namespace
}  // namespace talvex::commands
