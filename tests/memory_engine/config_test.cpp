#include <memory>

#include <gtest/gtest.h>

#include "memory_engine/config.h"

namespace talvex::memory {
namespace {

TEST(Config, DefaultsAndApplicationValues) {
  const auto d = MemoryEngineConfig::defaults();
  EXPECT_EQ(d.node_id, "local-node");
  EXPECT_EQ(d.default_namespace, "default");
  EXPECT_TRUE(d.require_idempotency_key);
  EXPECT_FALSE(d.require_source_label);
  EXPECT_EQ(d.max_records_per_namespace, 5000u);
  EXPECT_EQ(d.retention_days, 0u);
  EXPECT_EQ(d.archive_after_days, 0u);
  EXPECT_TRUE(d.exempt_pinned_records);
  EXPECT_EQ(d.embedding_dimensions, 64u);
  EXPECT_FALSE(d.curation_scoring);
  EXPECT_FALSE(d.force_continuity_planning);
  EXPECT_FALSE(d.deterministic_embedding_fallback);
  EXPECT_EQ(d.scoring_profile, ScoringProfile::kBalanced);
  EXPECT_EQ(d.policy_profile, PolicyProfile::kGeneral);
  EXPECT_EQ(d.graph_expansion_hops, 1u);

  auto app = MemoryEngineConfig::application();
  EXPECT_FALSE(app.require_idempotency_key);
  EXPECT_EQ(app.max_records_per_namespace, 2000u);
  EXPECT_EQ(app.retention_days, 30u);
  app.require_idempotency_key = d.require_idempotency_key;
  app.max_records_per_namespace = d.max_records_per_namespace;
  app.retention_days = d.retention_days;
  EXPECT_EQ(app.node_id, d.node_id);
  EXPECT_EQ(app.embedding_dimensions, d.embedding_dimensions);
  EXPECT_EQ(app.graph_expansion_hops, d.graph_expansion_hops);
}

TEST(Config, Labels) {
  EXPECT_EQ(scoring_profile_label(ScoringProfile::kBalanced), "scoring_profile=balanced");
  EXPECT_EQ(scoring_profile_label(ScoringProfile::kLexicalFirst), "scoring_profile=lexical_first");
  EXPECT_EQ(scoring_profile_label(ScoringProfile::kImportanceFirst), "scoring_profile=importance_first");
  EXPECT_EQ(policy_profile_label(PolicyProfile::kGeneral), "policy_profile=general");
  EXPECT_EQ(policy_profile_label(PolicyProfile::kSupport), "policy_profile=support");
  EXPECT_EQ(policy_profile_label(PolicyProfile::kResearch), "policy_profile=research");
  EXPECT_EQ(policy_profile_label(PolicyProfile::kAssistant), "policy_profile=assistant");
  EXPECT_EQ(policy_profile_label(PolicyProfile::kAutonomousAgent), "policy_profile=autonomous_agent");

  EXPECT_FALSE(EmbeddingProvider::disabled().label());
  EXPECT_EQ(EmbeddingProvider::deterministic_local(8).label(), "embedding_provider=deterministic_local");
  EXPECT_EQ(EmbeddingProvider::deterministic_local(64).label(), "embedding_provider=deterministic_local");
  EXPECT_EQ(EmbeddingProvider::custom("my-model", nullptr).label(), "my-model");
}

TEST(Config, ErrorDisplay) {
  const struct {
    MemoryStoreError error;
    const char* text;
  } cases[] = {
      {store_errors::read_record("disk gone"), "backend error: failed to read record: disk gone"},
      {store_errors::idempotency_conflict("a"), "conflict: idempotency key already belongs to record a"},
      {store_errors::unsupported_schema_version(3), "unsupported: unsupported episode schema version 3; expected 1"},
      {store_errors::anchor_not_found("after", "x"), "invalid request: after_record_id 'x' was not found in recall scope"},
      {store_errors::anchors_out_of_order(),
       "invalid request: after_record_id must refer to an earlier record than before_record_id"},
      {MemoryStoreError::invalid_config("bad"), "invalid config: bad"},
      {store_errors::idempotency_not_utf8("bad byte"), "backend error: stored idempotency mapping was not valid utf-8: bad byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_store_error_display(c.error), c.text);
}

}  // namespace
}  // namespace talvex::memory
