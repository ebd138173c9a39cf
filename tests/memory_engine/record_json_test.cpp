#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "generator.h"
#include "memory_engine/record.h"

namespace talvex::memory {
namespace {

using testing::base_episode;
using testing::base_record;

const std::string kMinimalJson =
    R"({"record":{"id":"rec-1","scope":{"tenant_id":"talvex","namespace":"voice","actor_id":"user",)"
    R"("conversation_id":null,"session_id":null,"source":"voice_exchange","labels":[],"trust_level":"Observed"},)"
    R"("kind":"Episodic","content":"hello","summary":null,"source_id":null,"metadata":{},"quality_state":"Active",)"
    R"("created_at_unix_ms":1000,"updated_at_unix_ms":2000,"expires_at_unix_ms":null,"importance_score":0.5,)"
    R"("artifact":null,"episode":null,"historical_state":"Current","lineage":[],"conflict":null},)"
    R"("idempotency_key":null})";

StoredRecord full_record() {
  MemoryRecord r = base_record("rec-\"2\"");
  r.scope.conversation_id = "conv";
  r.scope.session_id = "sess";
  r.scope.labels = {"b", "a", "b"};
  r.scope.trust_level = MemoryTrustLevel::kPinned;
  r.kind = MemoryRecordKind::kFact;
  r.content = "line\nbreak\ttab \\ \x01\x7f caf\xc3\xa9";
  r.summary = "sum";
  r.source_id = "src";
  metadata_map_insert(r.metadata, "b", "2");
  metadata_map_insert(r.metadata, "A", "1");
  metadata_map_insert(r.metadata, "a", "3");
  r.quality_state = MemoryQualityState::kVerified;
  r.created_at_unix_ms = 1700000000000;
  r.updated_at_unix_ms = 18446744073709551615ULL;
  r.expires_at_unix_ms = 5;
  r.importance_score = 0.85f;
  r.artifact = ArtifactPointer{"file:///x", "text/plain", "abc"};
  EpisodeContext e = base_episode();
  e.summary = "es";
  e.continuity_state = EpisodeContinuityState::kAbandoned;
  e.actor_ids = {"user"};
  e.goal = "g";
  e.outcome = "o";
  e.started_at_unix_ms = 1;
  e.ended_at_unix_ms = 3;
  e.last_active_unix_ms = 2;
  e.recurrence_key = "rk";
  e.recurrence_interval_ms = 60000;
  e.boundary_label = "bl";
  e.previous_record_id = "p";
  e.next_record_id = "n";
  e.causal_record_ids = {"c"};
  e.related_record_ids = {"r1", "r2"};
  e.linked_artifact_uris = {"u"};
  e.salience = {3, 1.0f, 0.25f, 1e-7f};
  e.affective = AffectiveAnnotation{"calm", "positive", 0.1f, 1.0f, 0.0f, AffectiveProvenance::kImported};
  r.episode = e;
  r.historical_state = MemoryHistoricalState::kSuperseded;
  r.lineage = {{"x", LineageRelation::kSupersededBy, 0.5f}, {"y", LineageRelation::kConflictsWith, 10000000.0f}};
  r.conflict = ConflictAnnotation{ConflictState::kNone, {"z"}, 0.3f, ConflictResolution::kNone, "me", 9, "note"};
  return StoredRecord{r, "key-1"};
}

const std::string kFullJson =
    R"({"record":{"id":"rec-\"2\"","scope":{"tenant_id":"talvex","namespace":"voice","actor_id":"user",)"
    R"("conversation_id":"conv","session_id":"sess","source":"voice_exchange","labels":["b","a","b"],)"
    R"("trust_level":"Pinned"},"kind":"Fact","content":"line\nbreak\ttab \\ \u0001)"
    "\x7f caf\xc3\xa9"
    R"(","summary":"sum","source_id":"src","metadata":{"A":"1","a":"3","b":"2"},"quality_state":"Verified",)"
    R"("created_at_unix_ms":1700000000000,"updated_at_unix_ms":18446744073709551615,"expires_at_unix_ms":5,)"
    R"("importance_score":0.85,"artifact":{"uri":"file:///x","media_type":"text/plain","checksum":"abc"},)"
    R"("episode":{"schema_version":1,"episode_id":"ep-1","summary":"es","continuity_state":"Abandoned",)"
    R"("actor_ids":["user"],"goal":"g","outcome":"o","started_at_unix_ms":1,"ended_at_unix_ms":3,)"
    R"("last_active_unix_ms":2,"recurrence_key":"rk","recurrence_interval_ms":60000,"boundary_label":"bl",)"
    R"("previous_record_id":"p","next_record_id":"n","causal_record_ids":["c"],"related_record_ids":["r1","r2"],)"
    R"("linked_artifact_uris":["u"],"salience":{"reuse_count":3,"novelty_score":1.0,"goal_relevance":0.25,)"
    R"("unresolved_weight":1e-7},"affective":{"tone":"calm","sentiment":"positive","urgency":0.1,"confidence":1.0,)"
    R"("tension":0.0,"provenance":"Imported"}},"historical_state":"Superseded","lineage":[{"record_id":"x",)"
    R"("relation":"SupersededBy","confidence":0.5},{"record_id":"y","relation":"ConflictsWith",)"
    R"("confidence":10000000.0}],"conflict":{"state":"None","conflicting_record_ids":["z"],"drift_score":0.3,)"
    R"("resolution":"None","resolved_by":"me","resolved_at_unix_ms":9,"note":"note"}},"idempotency_key":"key-1"})";

TEST(RecordJson, GoldenFormsAndRoundTrip) {
  const struct {
    const char* name;
    StoredRecord stored;
    const std::string& json;
  } cases[] = {{"minimal", StoredRecord{base_record(), std::nullopt}, kMinimalJson},
               {"full", full_record(), kFullJson}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = encode_stored_record(c.stored);
    ASSERT_TRUE(written.ok()) << written.error().display();
    EXPECT_EQ(*written, c.json);
    auto read = decode_stored_record(*written);
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(*read, c.stored);
    auto rewritten = encode_stored_record(*read);
    ASSERT_TRUE(rewritten.ok());
    EXPECT_EQ(*rewritten, *written);
  }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string with_episode(const std::string& episode_json) {
  return replaced(kMinimalJson, R"("episode":null)", R"("episode":)" + episode_json);
}

const std::string kEpisodeJson =
    R"({"episode_id":"e","continuity_state":"Open","actor_ids":[],"causal_record_ids":[],)"
    R"("related_record_ids":[],"linked_artifact_uris":[],"salience":{"reuse_count":0,"novelty_score":0,)"
    R"("goal_relevance":0,"unresolved_weight":0}})";

TEST(RecordJson, ReadingRules) {
  using Check = std::function<void(const MemoryRecord&)>;
  const struct {
    const char* name;
    std::string json;
    std::string error;  // empty: must read, then `check` runs
    Check check;
  } cases[] = {
      {"missing historical_state defaults", replaced(kMinimalJson, R"(,"historical_state":"Current")", ""), "",
       [](const MemoryRecord& r) { EXPECT_EQ(r.historical_state, MemoryHistoricalState::kCurrent); }},
      {"missing lineage defaults", replaced(kMinimalJson, R"(,"lineage":[])", ""), "",
       [](const MemoryRecord& r) { EXPECT_TRUE(r.lineage.empty()); }},
      {"missing summary is absent", replaced(kMinimalJson, R"("summary":null,)", ""), "",
       [](const MemoryRecord& r) { EXPECT_FALSE(r.summary); }},
      {"missing importance refused", replaced(kMinimalJson, R"("importance_score":0.5,)", ""),
       "missing field `importance_score`", {}},
      {"missing metadata refused", replaced(kMinimalJson, R"("metadata":{},)", ""), "missing field `metadata`", {}},
      {"missing labels refused", replaced(kMinimalJson, R"("labels":[],)", ""), "missing field `labels`", {}},
      {"unknown members skipped at every depth",
       replaced(replaced(replaced(kMinimalJson, R"({"tenant_id")", R"({"x":{"y":[1,{}]},"tenant_id")"),
                         R"("kind")", R"("extra":null,"kind")"),
                R"("idempotency_key")", R"("more":[true],"idempotency_key")"),
       "", [](const MemoryRecord& r) { EXPECT_EQ(r.scope.tenant_id, "talvex"); }},
      {"duplicate kind refused", replaced(kMinimalJson, R"("kind":"Episodic")", R"("kind":"Episodic","kind":"Fact")"),
       "duplicate field `kind`", {}},
      {"fractional time refused", replaced(kMinimalJson, R"("created_at_unix_ms":1000)", R"("created_at_unix_ms":1.0)"),
       "invalid type: floating point `1.0`, expected u64", {}},
      {"negative time refused", replaced(kMinimalJson, R"("created_at_unix_ms":1000)", R"("created_at_unix_ms":-1)"),
       "expected u64", {}},
      {"exponent time refused", replaced(kMinimalJson, R"("created_at_unix_ms":1000)", R"("created_at_unix_ms":1e3)"),
       "expected u64", {}},
      {"integer importance reads as float", replaced(kMinimalJson, R"("importance_score":0.5)", R"("importance_score":1)"),
       "", [](const MemoryRecord& r) { EXPECT_EQ(r.importance_score, 1.0f); }},
      {"float read straight to f32",
       replaced(kMinimalJson, R"("importance_score":0.5)", R"("importance_score":0.1000000014901161193847656251)"), "",
       [](const MemoryRecord& r) { EXPECT_EQ(r.importance_score, 0.1f); }},
      {"importance past the f32 range refused",
       replaced(kMinimalJson, R"("importance_score":0.5)", R"("importance_score":1e39)"), "number out of range at line 1",
       {}},
      {"importance just under the f32 overflow rounds to the largest float",
       replaced(kMinimalJson, R"("importance_score":0.5)", R"("importance_score":3.4028235e38)"), "",
       [](const MemoryRecord& r) { EXPECT_EQ(r.importance_score, std::numeric_limits<float>::max()); }},
      {"importance below the f32 range rounds to zero",
       replaced(kMinimalJson, R"("importance_score":0.5)", R"("importance_score":1e-50)"), "",
       [](const MemoryRecord& r) { EXPECT_EQ(r.importance_score, 0.0f); }},
      {"later metadata key wins", replaced(kMinimalJson, R"("metadata":{})", R"("metadata":{"x":"1","y":"2","x":"3"})"),
       "", [](const MemoryRecord& r) { EXPECT_EQ(r.metadata, (MetadataMap{{"x", "3"}, {"y", "2"}})); }},
      {"metadata value must be text", replaced(kMinimalJson, R"("metadata":{})", R"("metadata":{"x":1})"),
       "invalid type: integer `1`", {}},
      {"trailing line feed allowed", kMinimalJson + "\n", "", {}},
      {"second value refused", kMinimalJson + "{}", "trailing characters", {}},
      {"lower-case variant refused", replaced(kMinimalJson, R"("Active")", R"("active")"),
       "unknown variant `active`, expected one of `Draft`, `Active`, `Verified`, `Archived`, `Suppressed`, `Deleted`",
       {}},
      {"one-member object variant", replaced(kMinimalJson, R"("kind":"Episodic")", R"("kind":{"Fact":null})"), "",
       [](const MemoryRecord& r) { EXPECT_EQ(r.kind, MemoryRecordKind::kFact); }},
      {"object variant needs null", replaced(kMinimalJson, R"("kind":"Episodic")", R"("kind":{"Fact":1})"),
       "invalid type: integer `1`, expected unit variant", {}},
      {"null refused for required text", replaced(kMinimalJson, R"("content":"hello")", R"("content":null)"),
       "invalid type: null", {}},
      {"positional scope",
       replaced(kMinimalJson, R"({"tenant_id":"talvex","namespace":"voice","actor_id":"user","conversation_id":null,)"
                              R"("session_id":null,"source":"voice_exchange","labels":[],"trust_level":"Observed"})",
                R"(["t","n","a","c",null,"s",["l"],"Verified"])"),
       "",
       [](const MemoryRecord& r) {
         EXPECT_EQ(r.scope.namespace_, "n");
         EXPECT_EQ(r.scope.conversation_id, "c");
         EXPECT_FALSE(r.scope.session_id);
         EXPECT_EQ(r.scope.labels, std::vector<std::string>{"l"});
         EXPECT_EQ(r.scope.trust_level, MemoryTrustLevel::kVerified);
       }},
      {"positional too short", replaced(kMinimalJson, R"("artifact":null)", R"("artifact":["u","t"])"),
       "invalid length 2, expected struct ArtifactPointer with 3 elements", {}},
      {"positional too long", replaced(kMinimalJson, R"("artifact":null)", R"("artifact":["u",null,null,1])"),
       "invalid length 4", {}},
      {"episode schema version defaults to 1", with_episode(kEpisodeJson), "",
       [](const MemoryRecord& r) {
         ASSERT_TRUE(r.episode);
         EXPECT_EQ(r.episode->schema_version, 1u);
         EXPECT_FALSE(r.episode->affective);
       }},
      {"episode without salience refused", with_episode(replaced(kEpisodeJson, R"(,"salience":{"reuse_count":0,)"
                                                                               R"("novelty_score":0,"goal_relevance":0,)"
                                                                               R"("unresolved_weight":0})",
                                                                 "")),
       "missing field `salience`", {}},
      {"salience without unresolved_weight refused",
       with_episode(replaced(kEpisodeJson, R"(,"unresolved_weight":0)", "")), "missing field `unresolved_weight`", {}},
      {"reuse_count beyond 32 bits refused",
       with_episode(replaced(kEpisodeJson, R"("reuse_count":0)", R"("reuse_count":4294967296)")),
       "invalid value: integer `4294967296`, expected u32", {}},
      {"affective without provenance refused",
       with_episode(replaced(kEpisodeJson, R"("unresolved_weight":0})",
                             R"("unresolved_weight":0},"affective":{"urgency":0,"confidence":0,"tension":0})")),
       "missing field `provenance`", {}},
      {"conflict without state refused",
       replaced(kMinimalJson, R"("conflict":null)",
                R"("conflict":{"conflicting_record_ids":[],"drift_score":0,"resolution":"None"})"),
       "missing field `state`", {}},
      {"conflict None variants",
       replaced(kMinimalJson, R"("conflict":null)",
                R"("conflict":{"state":"None","conflicting_record_ids":[],"drift_score":0,"resolution":"None"})"),
       "",
       [](const MemoryRecord& r) {
         ASSERT_TRUE(r.conflict);
         EXPECT_EQ(r.conflict->state, ConflictState::kNone);
         EXPECT_EQ(r.conflict->resolution, ConflictResolution::kNone);
         EXPECT_FALSE(r.conflict->note);
       }},
      {"lineage relation lower case refused",
       replaced(kMinimalJson, R"("lineage":[])", R"("lineage":[{"record_id":"x","relation":"supersedes","confidence":1}])"),
       "unknown variant `supersedes`", {}},
      {"lineage link needs confidence",
       replaced(kMinimalJson, R"("lineage":[])", R"("lineage":[{"record_id":"x","relation":"Supersedes"}])"),
       "missing field `confidence`", {}},
      {"invalid UTF-8 refused", replaced(kMinimalJson, "hello", "he\xffllo"), "failed to decode stored record: ", {}},
      {"missing idempotency key is absent", replaced(kMinimalJson, R"(,"idempotency_key":null)", ""), "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = decode_stored_record(c.json);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().kind, MemoryStoreErrorKind::kBackend);
      EXPECT_TRUE(read.error().detail.starts_with("failed to decode stored record: ")) << read.error().detail;
      EXPECT_NE(read.error().detail.find(c.error), std::string::npos) << read.error().detail;
    } else {
      ASSERT_TRUE(read.ok()) << read.error().display();
      if (c.check) c.check(read->record);
    }
  }
}

void expect_same_outline(const ArchivedOutline& got, const ArchivedOutline& want) {
  EXPECT_EQ(got, want);
  // -0 and 0 rank apart.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(got.importance_score), std::bit_cast<std::uint32_t>(want.importance_score));
}

TEST(RecordJson, ArchivedOutlineReadsWhatTheFullReaderReads) {
  StoredRecord full = full_record();
  full.record.quality_state = MemoryQualityState::kArchived;
  const std::string archived = replaced(kFullJson, R"("Verified","created_at)", R"("Archived","created_at)");
  ASSERT_EQ(*encode_stored_record(full), archived);
  const auto outline = read_archived_outline(archived);
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->id, "rec-\"2\"");
  EXPECT_EQ(outline->scope, full.record.scope);
  EXPECT_EQ(outline->kind, MemoryRecordKind::kFact);
  EXPECT_EQ(outline->historical_state, MemoryHistoricalState::kSuperseded);
  EXPECT_EQ(outline->importance_score, 0.85f);
  EXPECT_EQ(outline->updated_at_unix_ms, 18446744073709551615ULL);
  EXPECT_EQ(outline->expires_at_unix_ms, 5u);
  EXPECT_EQ(outline->timeline, 2u);  // the episode's last activity
  EXPECT_EQ(outline->idempotency_key, "key-1");
  // Live records are not its to read, nor other layouts of an archived one.
  EXPECT_FALSE(read_archived_outline(kFullJson));
  EXPECT_FALSE(read_archived_outline(archived + "\n"));
  EXPECT_FALSE(read_archived_outline(replaced(archived, R"("kind":"Fact")", R"("kind":{"Fact":null})")));
  EXPECT_FALSE(read_archived_outline(replaced(archived, R"(,"lineage":[)", R"(,"extra":0,"lineage":[)")));

  // Varied records: an outline of each archived one, the same as the full
  // reader's record gives.
  testing::Generator gen(7);
  std::size_t read = 0;
  for (int i = 0; i < 400; ++i) {
    MemoryRecord r = gen.record(testing::kNowMs);
    if (gen.chance(50)) r.quality_state = MemoryQualityState::kArchived;
    if (gen.chance(20)) r.content += "\x01 \"q\" \\ \xe2\x82\xac \xf0\x9f\x98\x80 /";
    const StoredRecord stored{r, gen.chance(30) ? std::optional<std::string>("k\x1f" "1") : std::nullopt};
    const std::string text = *encode_stored_record(stored);
    const auto got = read_archived_outline(text);
    ASSERT_EQ(got.has_value(), r.quality_state == MemoryQualityState::kArchived) << text;
    if (!got) continue;
    ++read;
    expect_same_outline(*got, archived_outline(*decode_stored_record(text)));
  }
  EXPECT_GT(read, 150u);
}

// Every change of one byte, and the cut at every length: what the outline
// reader takes, the full reader takes too, as an archived record with the
// same outline; the rest it leaves to the full reader.
TEST(RecordJson, ArchivedOutlineTakesNothingTheFullReaderRefuses) {
  StoredRecord full = full_record();
  full.record.quality_state = MemoryQualityState::kArchived;
  full.record.content += " \xc3\xa9\\u";
  const std::string text = *encode_stored_record(full);
  const std::string replacements[] = {"", "x", "0", "9", "-", ".", "e", "\"", "\\", "{", "}", "[", "]", ",", ":",
                                      " ", "\x01", "\xff", "\xc3", "n", "u", "A"};
  std::size_t taken = 0;
  std::size_t mutants = 0;
  const auto check = [&](const std::string& mutant) {
    ++mutants;
    const auto outline = read_archived_outline(mutant);
    if (!outline) return;
    ++taken;
    auto decoded = decode_stored_record(mutant);
    ASSERT_TRUE(decoded.ok()) << mutant << "\n" << decoded.error().display();
    ASSERT_EQ(decoded->record.quality_state, MemoryQualityState::kArchived) << mutant;
    expect_same_outline(*outline, archived_outline(*decoded));
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    for (const std::string& with : replacements) check(text.substr(0, at) + with + text.substr(at + 1));
    check(text.substr(0, at));
  }
  // Changes inside texts and numbers keep the layout and are read.
  EXPECT_GT(taken, text.size());
  EXPECT_LT(taken, mutants / 2);
}

TEST(RecordJson, FloatFormat) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.85f, "0.85"},          {1.0f, "1.0"},           {0.0f, "0.0"},
      {-0.0f, "-0.0"},          {100.0f, "100.0"},       {10000000.0f, "10000000.0"},
      {1e-7f, "1e-7"},          {1e-6f, "0.000001"},     {0.1f, "0.1"},
      {1.5e13f, "1.5e+13"},     {1e12f, "1000000000000.0"}, {3.4028235e38f, "3.4028235e+38"},
      {-2.5e-9f, "-2.5e-9"},    {16777217.0f, "16777216.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_score(c.value), c.text) << c.text;
  }
}

TEST(RecordJson, EncodingRefusesWhatCouldNotBeReadBack) {
  const struct {
    const char* name;
    std::function<void(MemoryRecord&)> mutate;
    std::string cause;
  } cases[] = {
      {"NaN importance", [](MemoryRecord& r) { r.importance_score = std::nanf(""); },
       "`importance_score` is not a finite number (NaN)"},
      {"infinite salience",
       [](MemoryRecord& r) {
         r.episode = base_episode();
         r.episode->salience.goal_relevance = std::numeric_limits<float>::infinity();
       },
       "`goal_relevance` is not a finite number (infinity)"},
      {"invalid UTF-8 content", [](MemoryRecord& r) { r.content = "\xc3"; }, "text of `content` is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRecord r = base_record();
    c.mutate(r);
    auto written = encode_stored_record({r, std::nullopt});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().display(), "backend error: failed to encode record: " + c.cause);
  }
}

TEST(RecordJson, EnumerationNames) {
  EXPECT_EQ(name_of(ConflictState::kNone), "None");
  EXPECT_EQ(name_of(ConflictResolution::kMerged), "Merged");
  EXPECT_EQ(name_of(LineageRelation::kConsolidatedFrom), "ConsolidatedFrom");
  EXPECT_EQ(name_of(MemoryRecordKind::kHypothesis), "Hypothesis");
  EXPECT_EQ(name_of(MemoryTrustLevel::kPinned), "Pinned");
  EXPECT_EQ(name_of(EpisodeContinuityState::kAbandoned), "Abandoned");
  EXPECT_EQ(name_of(AffectiveProvenance::kDerived), "Derived");
  EXPECT_EQ(name_of(MemoryHistoricalState::kSuperseded), "Superseded");
}

}  // namespace
}  // namespace talvex::memory
