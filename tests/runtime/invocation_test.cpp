#include "runtime/invocation.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvex::runtime {
namespace {

TEST(Resolver, AnswersExactlyOnce) {
  std::vector<Answer> answers;
  {
    Resolver r([&](Answer a) { answers.push_back(std::move(a)); });
    r.resolve(nlohmann::json{{"a", 1}});
    r.reject("too late");
    r.resolve_json("2");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"({"a":1})");
}

TEST(Resolver, RacingAnswersDeliverOne) {
  std::atomic<int> delivered{0};
  Resolver r([&](Answer) { ++delivered; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { r.reject("x"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), 1);
}

TEST(Resolver, DroppedUnansweredRejectsSoNoCallHangs) {
  std::vector<Answer> answers;
  {
    Resolver r([&](Answer a) { answers.push_back(std::move(a)); });
    Resolver moved = std::move(r);  // only the last holder answers
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json, "\"command ended without an answer\"");
}

TEST(Resolver, RejectionIsAJsonString) {
  Answer got;
  Resolver r([&](Answer a) { got = std::move(a); });
  r.reject("bad \"quote\"\n");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.json, R"("bad \"quote\"\n")");
}

}  // namespace
}  // namespace talvex::runtime
