#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "memory_engine/relation.h"

namespace talvex::memory {
namespace {

using testing::base_episode;
using testing::base_record;
using testing::kNowMs;

MemoryRecord in_episode(std::string id, std::string episode_id, std::string content = "unrelated") {
  MemoryRecord r = base_record(std::move(id));
  r.content = std::move(content);
  r.updated_at_unix_ms = kNowMs;
  r.episode = base_episode(std::move(episode_id));
  return r;
}

class RelationTest : public ::testing::Test {
 protected:
  CandidateMap run(const std::vector<MemoryRecord>& kept, std::uint8_t hops, const std::string& text = "alpha") {
    query_.scope = base_record().scope;
    query_.query_text = text;
    const auto terms = query_terms(text);
    CandidateMap map = scoring_pass(kept, query_, terms, settings_, true, kNowMs);
    expand_by_relations(map, kept, query_, terms, settings_, hops, kNowMs);
    return map;
  }
  RecallQuery query_;
  ScorerSettings settings_;
};

TEST_F(RelationTest, SameEpisodeBecomesAGraphCandidate) {
  const auto map = run({in_episode("a", "e1", "alpha"), in_episode("b", "e1")}, 1);
  ASSERT_TRUE(map.contains("b"));
  const RecallCandidate& b = map.at("b");
  EXPECT_TRUE(b.via_graph);
  EXPECT_FLOAT_EQ(b.breakdown.graph, 0.45f);
  EXPECT_EQ(b.graph_labels, (std::vector<std::string>{"graph_relation=episode_membership", "graph_hop=1"}));
  EXPECT_EQ(b.channels, (std::vector<RecallChannel>{RecallChannel::kGraph, RecallChannel::kTemporal,
                                                    RecallChannel::kPolicy}));
  const auto& x = b.breakdown;
  EXPECT_EQ(x.total, x.graph + 0.15f * x.temporal + 0.35f * x.episodic + 0.25f * x.salience + 0.25f * x.curation +
                         0.5f * x.importance);
  EXPECT_FALSE(map.at("a").via_graph);
}

TEST_F(RelationTest, ChainIsFollowedHopByHop) {
  MemoryRecord a = in_episode("a", "e1", "alpha");
  MemoryRecord b = in_episode("b", "e2");
  b.episode->previous_record_id = "a";
  MemoryRecord c = in_episode("c", "e3");
  c.episode->previous_record_id = "b";
  const std::vector<MemoryRecord> kept = {a, b, c};

  const auto two = run(kept, 2);
  ASSERT_TRUE(two.contains("b") && two.contains("c"));
  EXPECT_FLOAT_EQ(two.at("b").breakdown.graph, 0.35f);
  EXPECT_FLOAT_EQ(two.at("c").breakdown.graph, 0.27f);
  EXPECT_EQ(two.at("c").graph_labels, (std::vector<std::string>{"graph_relation=chronology", "graph_hop=2"}));

  // A record linking only to one reached in the same hop waits for the next.
  const auto one = run(kept, 1);
  EXPECT_TRUE(one.contains("b"));
  EXPECT_FALSE(one.contains("c"));

  EXPECT_EQ(run(kept, 0).size(), 1u);
}

TEST_F(RelationTest, OnlyOutgoingLinksPullRecordsIn) {
  MemoryRecord a = in_episode("a", "e1", "alpha");
  a.episode->related_record_ids = {"x"};
  a.lineage = {{"y", LineageRelation::kSupersedes, 1.0f}};
  MemoryRecord x = in_episode("x", "e2");
  MemoryRecord y = base_record("y");
  y.content = "other";
  MemoryRecord elsewhere = in_episode("z", "e1");
  elsewhere.scope.namespace_ = "other";
  const auto map = run({a, x, y, elsewhere}, 3);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(run({a, x}, 1, "zebra").empty());  // nothing scored, nothing expanded
}

TEST_F(RelationTest, LineageAndSeveralKinds) {
  MemoryRecord a = in_episode("a", "e1", "alpha");
  MemoryRecord b = in_episode("b", "e1");
  b.episode->causal_record_ids = {"a"};
  MemoryRecord c = base_record("c");
  c.content = "other";
  c.lineage = {{"a", LineageRelation::kDerivedFrom, 0.5f}};
  const auto map = run({a, b, c}, 1);
  EXPECT_FLOAT_EQ(map.at("b").breakdown.graph, 0.49f);
  EXPECT_EQ(map.at("b").graph_labels,
            (std::vector<std::string>{"graph_relation=episode_membership", "graph_relation=causal", "graph_hop=1"}));
  EXPECT_FLOAT_EQ(map.at("c").breakdown.graph, 0.28f);
}

TEST_F(RelationTest, NegativePolicyReachesTheTotalOnlyThroughImportance) {
  MemoryRecord a = in_episode("a", "e1", "alpha");
  MemoryRecord b = in_episode("b", "e1");
  b.scope.trust_level = MemoryTrustLevel::kUntrusted;  // -0.08
  b.quality_state = MemoryQualityState::kDeleted;      // -0.30
  b.importance_score = 0.2f;
  const auto map = run({a, b}, 1);
  const auto& x = map.at("b").breakdown;
  EXPECT_EQ(x.importance, 0.0f);
  EXPECT_EQ(x.total, 0.45f + 0.15f * x.temporal + 0.35f * x.episodic + 0.25f * x.salience + 0.25f * x.curation +
                         0.5f * 0.0f);
}

TEST(RelationScore, Table) {
  using K = RelationKind;
  const struct {
    std::vector<K> kinds;
    std::uint8_t hop;
    float score;
  } cases[] = {
      {{K::kEpisodeMembership}, 1, 0.45f},
      {{K::kEpisodeMembership, K::kCausal}, 1, 0.49f},
      {{K::kRelated}, 4, 0.0f},
      {{K::kRelated}, 9, 0.0f},
      {{K::kChronology}, 2, 0.27f},
      {{K::kCausal, K::kRelated, K::kLineage}, 1, 0.40f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(relation_score(c.kinds, c.hop), c.score);
}

}  // namespace
}  // namespace talvex::memory
