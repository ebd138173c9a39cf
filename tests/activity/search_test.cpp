#include <gtest/gtest.h>

#include "activity/commands.h"
#include "activity/database.h"
#include "activity_test_support.h"

namespace talvex::activity {
namespace {

using namespace talvex::activity::testing;

TEST(FtsMatchExpression, EveryWordBecomesOneQuotedString) {
  const std::pair<const char*, const char*> cases[] = {
      {"hello world", R"("hello" "world")"},
      {"  spaced \t\n out  ", R"("spaced" "out")"},
      {"alpha OR beta", R"("alpha" "OR" "beta")"},
      {"NOT x AND y", R"("NOT" "x" "AND" "y")"},
      {"NEAR(a b)", R"x("NEAR(a" "b)")x"},
      {"col:term* -minus ^start", R"("col:term*" "-minus" "^start")"},
      {"one \"two\"", R"("one" "two")"},
      {"say\"hi\"there", R"("sayhithere")"},
      {"a \"\"\" b", R"("a" "" "b")"},
      {"\"", R"("")"},
      {"ideographic\u3000space\u00a0nbsp", R"("ideographic" "space" "nbsp")"},
      {"caf\u00e9", "\"caf\u00e9\""},
      {"", ""},
      {" \t\r\n\u2003", ""},
  };
  for (const auto& [query, expression] : cases) EXPECT_EQ(fts_match_expression(query), expression) << query;
}

class Search : public OpenDb {
 protected:
  void SetUp() override {
    OpenDb::SetUp();
    const char* texts[] = {
        "alpha beta",            // 1
        "alpha OR gamma",        // 2
        "alphabet soup",         // 3
        "say hi there",          // 4
    };
    std::int64_t at = 1000;
    for (const char* text : texts) ASSERT_TRUE(store_frame(db, {"App", "Win", text, at++}).ok());
  }
  std::vector<std::int64_t> ids(const std::string& query) {
    auto answer = activity_search_frames(db, {query});
    EXPECT_TRUE(answer.ok()) << query << ": " << answer.error();
    std::vector<std::int64_t> out;
    if (answer.ok()) {
      for (const auto& hit : *answer) out.push_back(hit["id"].get<std::int64_t>());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Search, TypedOperatorsAndQuotesAreOnlyText) {
  const std::pair<const char*, std::vector<std::int64_t>> cases[] = {
      {"alpha", {1, 2}},
      {"alpha beta", {1}},          // every word must occur
      {"alpha OR gamma", {2}},      // OR is a word here, not an operator
      {"alpha -beta", {1}},         // no exclusion syntax
      {"alpha*", {1, 2}},           // no prefix syntax: "alphabet" stays out
      {"\"beta\"", {1}},
      {"NEAR(alpha", {}},
      {"app_name:alpha", {}},
      {"\"\"\"", {}},
      {"say\"hi", {}},              // quotes inside a word join it: "sayhi"
      {"ALPHA Beta", {1}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(ids(query), expected) << query;
}

TEST_F(Search, AnswersRecordsInKeyOrderWithNulls) {
  ASSERT_TRUE(store_frame(db, {std::nullopt, std::nullopt, "unique zebra", 77}).ok());
  const auto answer = activity_search_frames(db, {"zebra"});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(), R"([{"id":5,"app_name":null,"window_name":null,"captured_ms":77,"full_text":"unique zebra"}])");
}

TEST_F(Search, BestMatchComesFirst) {
  ASSERT_TRUE(store_frame(db, {"App", "Win", "kiwi and many other words that dilute the match a lot", 1}).ok());
  ASSERT_TRUE(store_frame(db, {"App", "Win", "kiwi kiwi kiwi", 2}).ok());
  const auto answer = activity_search_frames(db, {"kiwi"});
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_EQ((*answer)[0]["full_text"], "kiwi kiwi kiwi");
}

// A word in more than 1,000 frames: the best of the newest 1,000 matches in
// the range come back, so a strong but older match stays out.
TEST_F(Search, AWordInManyFramesIsRankedAmongItsNewestMatches) {
  RawDb raw(file());
  raw.exec("BEGIN");
  raw.exec("INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES('Old','Win','fig fig fig fig',10)");
  for (int i = 0; i < 1000; ++i) {
    raw.exec("INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES('New','Win','"
             + std::string(i == 500 ? "fig fig among the newest" : "fig with a good many other words around it") + "'," +
             std::to_string(100 + i) + ")");
  }
  raw.exec("COMMIT");
  const auto answer = activity_search_frames(db, {"fig", std::nullopt, std::nullopt, 5});
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->size(), 5u);
  EXPECT_EQ((*answer)[0]["full_text"], "fig fig among the newest");
  for (const auto& hit : *answer) EXPECT_EQ(hit["app_name"], "New");
  // Within a range holding fewer matches, the old one is the best again.
  const auto early = activity_search_frames(db, {"fig", 0, 150, 1});
  ASSERT_TRUE(early.ok());
  ASSERT_EQ(early->size(), 1u);
  EXPECT_EQ((*early)[0]["full_text"], "fig fig fig fig");
}

TEST_F(Search, BlankTextIsNeverStored) {
  for (const char* blank : {"", "   ", " \t\n\r ", "\u3000\u2003"}) ASSERT_TRUE(store_frame(db, {"App", "Win", blank, 5}).ok());
  RawDb raw(file());
  EXPECT_EQ(raw.integer("SELECT count(*) FROM frames"), 4);  // only the fixture's
}

TEST_F(Search, RowsThatDoNotReadAsTheRecordAreLeftOut) {
  RawDb raw(file());
  raw.exec("INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES(X'00FF','Win','broken shared',10)");
  raw.exec("INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES('App','Win','fine shared',11)");
  const auto answer = activity_search_frames(db, {"shared"});
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0]["full_text"], "fine shared");
}

class SearchLimits : public OpenDb {
 protected:
  void SetUp() override {
    OpenDb::SetUp();
    for (std::int64_t i = 0; i < 250; ++i) ASSERT_TRUE(store_frame(db, {"App", "Win", "common text", i}).ok());
  }
  std::size_t count(const SearchFramesArgs& args) {
    auto answer = activity_search_frames(db, args);
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? answer->size() : 0;
  }
};

TEST_F(SearchLimits, LimitAndTimeRange) {
  struct Case {
    const char* name;
    SearchFramesArgs args;
    std::size_t expected;
  };
  const Case cases[] = {
      {"default limit", {"common"}, 20},
      {"small limit", {"common", std::nullopt, std::nullopt, 5}, 5},
      {"limit 0", {"common", std::nullopt, std::nullopt, 0}, 0},
      {"limit lowered to 200", {"common", std::nullopt, std::nullopt, 1000}, 200},
      {"huge limit lowered to 200", {"common", std::nullopt, std::nullopt, UINT64_MAX}, 200},
      {"inclusive range", {"common", 10, 19, 100}, 10},
      {"from only", {"common", 245, std::nullopt, 100}, 5},
      {"to only", {"common", std::nullopt, 2, 100}, 3},
      {"from after to", {"common", 20, 10, 100}, 0},
      {"negative from", {"common", -5, 0, 100}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count(c.args), c.expected) << c.name;
}

}  // namespace
}  // namespace talvex::activity
