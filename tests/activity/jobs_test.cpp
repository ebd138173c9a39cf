#include "activity/jobs.h"

#include <gtest/gtest.h>

#include "activity_test_support.h"

namespace talvex::activity {
namespace {

using namespace talvex::activity::testing;

TEST_F(OpenDb, MirrorsRunOnTheBlockingPoolAndReadersAwaitTheirJobs) {
  // One blocking thread runs the jobs in the order they were started.
  runtime::Tasks tasks(runtime::Tasks::Options{1, 1});
  spawn_mirror_frame(tasks, db, {"App", "Win", "pooled text", 1});
  spawn_mirror_frame(tasks, db, {"App", "Win", "   ", 2});
  spawn_mirror_session(tasks, db, {"App", "Win", std::nullopt, kNow - 10, kNow, 10});
  spawn_mirror_live(tasks, db, {"App", std::nullopt, std::nullopt, std::nullopt, std::nullopt});

  const auto hits = await_search_frames(tasks, db, {"pooled"});
  ASSERT_TRUE(hits.ok()) << hits.error();
  EXPECT_EQ(hits->size(), 1u);
  EXPECT_EQ(await_sessions(tasks, db, {})->size(), 1u);
  EXPECT_EQ((*await_live_state(tasks, db))["active_app"], "App");
  tasks.shutdown();
}

TEST(ActivityJobs, ErrorsReachTheAwaitingCommand) {
  runtime::Tasks tasks(runtime::Tasks::Options{1, 1});
  ActivityDb never_opened;
  EXPECT_EQ(await_search_frames(tasks, never_opened, {"word"}).error(), "activity db not initialized");
  EXPECT_EQ(await_live_state(tasks, never_opened).error(), "activity db not initialized");
  EXPECT_EQ(*await_search_frames(tasks, never_opened, {"  "}), nlohmann::ordered_json::array());
  tasks.shutdown();
}

}  // namespace
}  // namespace talvex::activity
