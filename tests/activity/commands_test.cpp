// The three reader commands as the web UI calls them: through the dispatch,
// arguments taken by their keys, each query run as a blocking job.

#include "activity/commands.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/database.h"
#include "activity_test_support.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "runtime/app.h"
#include "runtime/test_support.h"

namespace talvex::activity {
namespace {

using testing::kNow;
using testing::TempDir;

struct Case {
  std::string command;
  nlohmann::json args;
  std::string expected;  // "ok <json>" or "err <text>"
};

std::string outcome(const runtime::Answer& answer) {
  if (answer.ok) return "ok " + answer.json;
  const auto value = nlohmann::json::parse(answer.json);
  return value.is_string() ? "err " + value.get<std::string>() : "err (not a string) " + answer.json;
}

class ActivityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_activity_commands(*registry, db).ok());
    runtime::Builder builder;
    builder.invoke_handler(commands::make_handler(registry));
    runtime::Context context;
    context.identifier = "com.example.activity-commands-test";
    context.data_root = dir.path() / "root";
    app = std::move(builder.build(std::move(context))).value();
  }

  std::string call(const Case& c) { return outcome(runtime::test::invoke(*app, c.command, c.args)); }

  void open() {
    ASSERT_TRUE(db.open(dir.path()).ok());
    for (std::int64_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(store_frame(db, {"Editor", "notes " + std::to_string(i), "zebra crossing " + std::to_string(i),
                                   kNow - 3000 + i * 1000})
                      .ok());
    }
    ASSERT_TRUE(store_session(db, {"Editor", "notes", std::nullopt, kNow - 60'000, kNow - 30'000, 30}).ok());
  }

  TempDir dir;
  ActivityDb db{[] { return kNow; }};
  std::unique_ptr<runtime::App> app;
};

TEST_F(ActivityCommands, BeforeTheDatabaseIsOpenEveryReaderFailsButArgumentsAreCheckedFirst) {
  const std::vector<Case> cases = {
      {"activity_live_state_sqlite", nlohmann::json::object(), "err activity db not initialized"},
      {"activity_sessions_sqlite", nlohmann::json::object(), "err activity db not initialized"},
      {"activity_search_frames", {{"query", "zebra"}}, "err activity db not initialized"},
      // A blank query never reaches the database.
      {"activity_search_frames", {{"query", "  "}}, "ok []"},
      {"activity_search_frames", nlohmann::json::object(),
       "err invalid args `query` for command `activity_search_frames`: "
       "command activity_search_frames missing required key query"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c), c.expected) << c.command << " " << c.args.dump();
}

TEST_F(ActivityCommands, ArgumentsAreTakenByKeyWithTheirTypes) {
  open();
  const auto bad = [](const std::string& command, const std::string& key) {
    return "err invalid args `" + key + "` for command `" + command + "`: ";
  };
  // expected: the start of the answer; the rest is the JSON reader's cause.
  const std::vector<Case> cases = {
      // A negative or fractional limit is refused, not turned into a huge one.
      {"activity_search_frames", {{"query", "zebra"}, {"limit", -1}}, bad("activity_search_frames", "limit")},
      {"activity_search_frames", {{"query", "zebra"}, {"limit", 1.5}}, bad("activity_search_frames", "limit")},
      {"activity_search_frames", {{"query", 7}}, bad("activity_search_frames", "query")},
      {"activity_sessions_sqlite", {{"fromMs", "yesterday"}}, bad("activity_sessions_sqlite", "fromMs")},
      {"activity_sessions_sqlite", {{"toMs", true}}, bad("activity_sessions_sqlite", "toMs")},
  };
  for (const auto& c : cases) {
    const std::string answer = call(c);
    EXPECT_EQ(answer.rfind(c.expected, 0), 0u) << c.args.dump() << " -> " << answer;
  }
}

TEST_F(ActivityCommands, AnswersComeFromTheDatabase) {
  open();
  const auto hits = nlohmann::json::parse(call({"activity_search_frames", {{"query", "zebra"}}, ""}).substr(3));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["app_name"], "Editor");

  // The window and the limit are the caller's; null counts as not given.
  const auto limited = nlohmann::json::parse(
      call({"activity_search_frames", {{"query", "zebra"}, {"fromMs", kNow - 2000}, {"toMs", nullptr}, {"limit", 1}}, ""})
          .substr(3));
  ASSERT_EQ(limited.size(), 1u);
  EXPECT_GE(limited[0]["captured_ms"].get<std::int64_t>(), kNow - 2000);

  EXPECT_EQ(call({"activity_sessions_sqlite", nlohmann::json::object(), ""}),
            "ok [{\"app_name\":\"Editor\",\"window_title\":\"notes\",\"document\":null,\"started_ms\":" +
                std::to_string(kNow - 60'000) + ",\"ended_ms\":" + std::to_string(kNow - 30'000) +
                ",\"duration_secs\":30}]");
  EXPECT_EQ(call({"activity_sessions_sqlite", {{"toMs", kNow - 61'000}}, ""}), "ok []");

  EXPECT_EQ(call({"activity_live_state_sqlite", nlohmann::json::object(), ""}), "ok null");
  ASSERT_TRUE(store_live(db, {"Editor", std::nullopt, "notes", kNow - 60'000, "text"}).ok());
  EXPECT_EQ(call({"activity_live_state_sqlite", nlohmann::json::object(), ""}),
            "ok {\"active_app\":\"Editor\",\"active_document\":null,\"window_title\":\"notes\",\"session_started_ms\":" +
                std::to_string(kNow - 60'000) + ",\"captured_ms\":" + std::to_string(kNow) + ",\"raw_text\":\"text\"}");
}

}  // namespace
}  // namespace talvex::activity
