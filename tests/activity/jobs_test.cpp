#include "activity/jobs.h"

#include <gtest/gtest.h>

#include "activity_test_support.h"

namespace talvex::activity {
namespace {

using namespace talvex::activity::testing;

TEST_F(OpenDb, MirrorsRunOnTheBlockingPoolAndReadersSeeThem) {
  // One blocking thread runs the jobs in the order they were started: the
  // readers, as their commands do, after the writes.
  runtime::Tasks tasks(runtime::Tasks::Options{1, 1});
  spawn_mirror_frame(tasks, db, {"App", "Win", "pooled text", 1});
  spawn_mirror_frame(tasks, db, {"App", "Win", "   ", 2});
  spawn_mirror_session(tasks, db, {"App", "Win", std::nullopt, kNow - 10, kNow, 10});
  spawn_mirror_live(tasks, db, {"App", std::nullopt, std::nullopt, std::nullopt, std::nullopt});

  const auto on_pool = [&](auto read) { return tasks.spawn_blocking(std::move(read)).get(); };
  const auto hits = on_pool([&] { return run_search_frames(db, {"pooled"}); });
  ASSERT_TRUE(hits.ok()) << hits.error();
  EXPECT_EQ(hits->size(), 1u);
  EXPECT_EQ(on_pool([&] { return run_sessions(db, {}); })->size(), 1u);
  EXPECT_EQ((*on_pool([&] { return run_live_state(db); }))["active_app"], "App");
  tasks.shutdown();
}

TEST(ActivityJobs, ErrorsReachTheCommand) {
  ActivityDb never_opened;
  EXPECT_EQ(run_search_frames(never_opened, {"word"}).error(), "activity db not initialized");
  EXPECT_EQ(run_live_state(never_opened).error(), "activity db not initialized");
  EXPECT_EQ(*run_search_frames(never_opened, {"  "}), nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace talvex::activity
