// The application's uses of the memory store: the hashes and slugs of the
// bridge's ids, the bridge's ticks, the exchange memory and the unified recall.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "memory/activity_bridge.h"
#include "memory/text_keys.h"
#include "memory/voice_memory.h"
#include "memory/voice_memory_store.h"
#include "memory_engine/kv_store.h"
#include "memory_engine/recall.h"
#include "support/command_app.h"
#include "support/temp_dir.h"

namespace talvex::memory {
namespace {

using json = nlohmann::ordered_json;

// The store's retention counts from its clock: a day after the epoch keeps
// the tests' early times.
WallClock day_one() {
  return [] { return std::chrono::system_clock::time_point(std::chrono::hours(24)); };
}

TEST(TextKeys, SipHashVectors) {
  const struct {
    const char* text;
    const char* hex;
  } cases[] = {{"", "30406ea523c53def"},
               {"Inbox", "d3fc63b1c190bf0e"},
               {"abc", "ef09e0f4895a251d"},
               {"l", "ed2721627ec76a0"}};  // 15 digits: no leading zero
  for (const auto& c : cases) EXPECT_EQ(text_hash_hex(c.text), c.hex) << c.text;
}

TEST(TextKeys, SipHash24MatchesPublishedVectorAndLibsodium) {
  unsigned char key[16];
  std::string message;
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  EXPECT_EQ(siphash(key, message, 2, 4), 0xa129ca6149be45e5ull);

  ASSERT_GE(sodium_init(), 0);
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 200u}) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + 11);
    unsigned char out[8];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), key);
    std::uint64_t theirs = 0;
    for (int i = 0; i < 8; ++i) theirs |= std::uint64_t{out[i]} << (8 * i);
    EXPECT_EQ(siphash(key, bytes, 2, 4), theirs) << n;
  }
}

TEST(TextKeys, Slugify) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"Google Chrome", "google-chrome"},
               {"  --Visual  Studio__Code--  ", "visual-studio-code"},
               {"\u212a", "k"},  // KELVIN SIGN lower-cases to a Latin k
               {"\u0130stanbul", "i-stanbul"},
               {"Caf\u00e9 Menu", "caf-menu"},
               {"\u65e5\u672c", ""},
               {"", ""},
               {"A1b2", "a1b2"}};
  for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_voice_memory_store(dir.path() / "voice_memory", MemoryEngineConfig::application(), day_one());
    ASSERT_TRUE(opened.ok()) << opened.error();
    state = *opened;
  }
  std::vector<MemoryRecord> all() {
    auto records = state->store()->scan_memory_records();
    EXPECT_TRUE(records.ok());
    return records.ok() ? *records : std::vector<MemoryRecord>{};
  }
  std::optional<MemoryRecord> get(const std::string& id) {
    auto r = state->store()->get_record(id);
    if (!r.ok() || !*r) return std::nullopt;
    return (*r)->record;
  }
  void put(MemoryRecord record) {
    std::string key = record.id;
    ASSERT_TRUE(state->store()->upsert({std::move(record), key}).ok());
  }

  testing::TempDir dir;
  std::shared_ptr<VoiceMemoryState> state;
};

// --- the bridge -------------------------------------------------------------

class Bridge : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ops.capture = &capture;
    ops.privacy_mode = [this] { return privacy; };
    ops.save_window_capture = [this](const std::string& app, const std::string& title,
                                     const std::string& turn) -> Result<std::string> {
      captures.push_back(app + "|" + title + "|" + turn);
      if (!capture_path) return fail("no matching window");
      return *capture_path;
    };
    ops.ocr_image_file = [this](const std::string& path) -> Result<std::string> {
      recognised.push_back(path);
      if (!ocr_text) return fail("ocr failed");
      return *ocr_text;
    };
  }
  activity::ActivitySnapshot snapshot(std::uint64_t ms, std::string app, std::string title,
                                      std::optional<std::string> hint = std::nullopt) {
    activity::ActivitySnapshot s;
    s.captured_at = activity::SystemTime(std::chrono::milliseconds(ms));
    s.active_window = activity::ActivityWindow{std::move(title), std::move(app), std::move(hint), 7};
    return s;
  }
  void tick(const activity::ActivitySnapshot& s, const std::vector<activity::ActivityAlert>& alerts = {}) {
    bridge_activity_to_memory(*state, ops, s, alerts);
  }

  AmbientCapture capture;
  BridgeOps ops;
  bool privacy = false;
  std::optional<std::string> capture_path = "/tmp/cap.png";
  std::optional<std::string> ocr_text = "hello screen";
  std::vector<std::string> captures, recognised;
};

TEST_F(Bridge, ChromeInboxRecord) {
  tick(snapshot(1'000'000, "Google Chrome", "Inbox"));
  auto r = get("activity-google-chrome-d3fc63b1c190bf0e-16");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->scope.namespace_, "activity");
  EXPECT_EQ(r->scope.source, "activity_tracker");
  EXPECT_EQ(r->scope.trust_level, MemoryTrustLevel::kDerived);
  EXPECT_EQ(r->scope.labels, std::vector<std::string>{"google-chrome"});
  EXPECT_EQ(r->summary, "In Google Chrome: Inbox");
  EXPECT_EQ(r->content, "App: Google Chrome\nTitle: Inbox\nScreenshot: /tmp/cap.png\nOCR:\nhello screen");
  EXPECT_EQ(r->metadata, (MetadataMap{{"app", "Google Chrome"},
                                      {"minute_bucket", "16"},
                                      {"ocr_text_len", "12"},
                                      {"screenshot_path", "/tmp/cap.png"},
                                      {"title", "Inbox"}}));
  EXPECT_EQ(r->created_at_unix_ms, 1'000'000u);
  EXPECT_EQ(r->importance_score, 0.3f);
  EXPECT_EQ(captures, std::vector<std::string>{"Google Chrome|Inbox|activity-16"});
}

TEST_F(Bridge, EdgeCases) {
  const std::string long_title(300, 't');
  struct Case {
    const char* name;
    std::string app, title;
    std::optional<std::string> hint;
    AmbientCaptureSettings settings;
    std::optional<std::string> ocr;
    std::string content;
    std::optional<std::string> summary_prefix;  // checked as a whole when set
    std::vector<std::string> labels;
    std::optional<std::string> ocr_len;  // absent: no key
    bool screenshot_key;
  };
  const std::vector<Case> cases = {
      {"empty title", "Mail", "", {}, {true, true, 500}, "x",
       "App: Mail\nTitle: \nScreenshot: /tmp/cap.png\nOCR:\nx", "Active in Mail", {"mail"}, "1", true},
      {"category label", "Code", "main.rs", "main.rs", {false, true, 500}, "x",
       "App: Code\nTitle: main.rs\nCategory: main.rs", "In Code: main.rs", {"code", "main-rs"}, std::nullopt, false},
      {"blank ocr keeps its length", "Code", "a", {}, {true, true, 500}, "  \n ",
       "App: Code\nTitle: a\nScreenshot: /tmp/cap.png", "In Code: a", {"code"}, "4", true},
      {"max ocr 0", "Code", "a", {}, {true, true, 0}, "text",
       "App: Code\nTitle: a\nScreenshot: /tmp/cap.png", "In Code: a", {"code"}, "0", true},
      {"ocr cut to max", "Code", "a", {}, {true, true, 3}, "abcdef",
       "App: Code\nTitle: a\nScreenshot: /tmp/cap.png\nOCR:\nabc", "In Code: a", {"code"}, "3", true},
      {"no ascii in app", "\u65e5\u672c", "a", {}, {false, false, 500}, "x", "App: \u65e5\u672c\nTitle: a",
       "In \u65e5\u672c: a", {""}, std::nullopt, false},
  };
  std::uint64_t minute = 1;
  for (const auto& c : cases) {
    capture.replace_settings(c.settings);
    ocr_text = c.ocr;
    const std::uint64_t ms = ++minute * 60000;
    tick(snapshot(ms, c.app, c.title, c.hint));
    const std::string id = "activity-" + slugify(c.app) + "-" + text_hash_hex(c.title) + "-" + std::to_string(minute);
    auto r = get(id);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->content, c.content) << c.name;
    EXPECT_EQ(r->summary, c.summary_prefix) << c.name;
    EXPECT_EQ(r->scope.labels, c.labels) << c.name;
    EXPECT_EQ(r->metadata.count("screenshot_path") == 1, c.screenshot_key) << c.name;
    const auto len = r->metadata.find("ocr_text_len");
    EXPECT_EQ(len == r->metadata.end() ? std::nullopt : std::optional(len->second), c.ocr_len) << c.name;
  }
  EXPECT_TRUE(get("activity--" + text_hash_hex("a") + "-7"));  // two hyphens: the app part is empty

  capture.replace_settings({true, true, 500});
  tick(snapshot(100 * 60000, "Code", long_title));
  auto r = get("activity-code-" + text_hash_hex(long_title) + "-100");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->metadata.at("title").size(), 200u);
  EXPECT_EQ(r->summary->size(), 120u);
  EXPECT_NE(r->content.find(long_title), std::string::npos);
}

TEST_F(Bridge, CaptureAndRecognitionFailures) {
  capture_path.reset();
  tick(snapshot(60000, "Code", "a"));
  auto r = get("activity-code-" + text_hash_hex("a") + "-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, "App: Code\nTitle: a");
  EXPECT_TRUE(recognised.empty());

  capture_path = "/tmp/cap.png";
  ocr_text.reset();
  tick(snapshot(120000, "Code", "a"));
  r = get("activity-code-" + text_hash_hex("a") + "-2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, "App: Code\nTitle: a\nScreenshot: /tmp/cap.png");
  EXPECT_EQ(r->metadata.count("ocr_text_len"), 0u);
}

TEST_F(Bridge, SameMinuteIsOneRecordAndTheFirstStays) {
  tick(snapshot(60000, "Code", "a"));
  ocr_text = "later";
  tick(snapshot(119000, "Code", "a"));
  const auto records = all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].content.find("hello screen"), std::string::npos);
}

TEST_F(Bridge, CapturesAreTidiedAfterTheStoreKeepingTheOneInUse) {
  std::vector<std::optional<std::string>> kept;
  ops.tidy_captures = [&](const std::optional<std::string>& k) {
    // The record that names the capture is stored by then.
    EXPECT_EQ(all().size(), kept.size() + 1);
    kept.push_back(k);
  };
  tick(snapshot(60000, "Code", "a"));
  capture_path.reset();  // no window to capture
  tick(snapshot(120000, "Code", "a"));
  EXPECT_EQ(kept, (std::vector<std::optional<std::string>>{"/tmp/cap.png", std::nullopt}));
}

TEST(BridgeCaptures, RemovingOthersKeepsTheOneInUseAndWhatIsNotACapture) {
  testing::TempDir dir;
  for (const char* name : {"window-a-1.png", "window-b-2.png", "notes.txt"}) std::ofstream(dir.path() / name) << "x";
  remove_other_captures(dir.path(), (dir.path() / "window-b-2.png").string());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window-a-1.png"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "window-b-2.png"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "notes.txt"));
  remove_other_captures(dir.path(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window-b-2.png"));
  remove_other_captures(dir.path() / "missing", std::nullopt);  // no folder yet: nothing to do
}

TEST_F(Bridge, GateClosesWhenAsleepOrPrivateAndOpensForAgentFill) {
  activity::ActivityAlert alert;
  alert.message = "Blender running";
  capture.set_eye_awake(false);
  tick(snapshot(60000, "Code", "a"), {alert});
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(captures.empty());

  capture.set_eye_awake(true);
  privacy = true;
  tick(snapshot(60000, "Code", "a"), {alert});
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(captures.empty());

  privacy = false;
  capture.set_eye_awake(false);
  capture.begin_agent_fill();
  tick(snapshot(60000, "Code", "a"), {alert});
  EXPECT_EQ(all().size(), 2u);
}

TEST_F(Bridge, AlertsWithoutWindowAndAfterAFailedSnapshotUpsert) {
  activity::ActivityAlert cpu;
  cpu.message = "python3 has been using CPU for 40 minutes";
  cpu.process_name = "python3";
  cpu.cpu_percent = 12.345f;
  cpu.memory_mb = 812;
  activity::ActivityAlert doc;
  doc.kind = activity::ActivityAlertKind::DocumentOpenUnused;
  doc.message = "report.docx open unused";

  activity::ActivitySnapshot none;
  none.captured_at = activity::SystemTime(std::chrono::milliseconds(5000));
  tick(none, {cpu});
  EXPECT_TRUE(captures.empty());
  auto r = get("alert-longrunningbackgroundprocess-" + text_hash_hex(cpu.message));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->scope.namespace_, "alert");
  EXPECT_EQ(r->scope.trust_level, MemoryTrustLevel::kVerified);
  EXPECT_EQ(r->scope.labels, (std::vector<std::string>{"longrunningbackgroundprocess", "python3"}));
  EXPECT_EQ(r->metadata, (MetadataMap{{"cpu_percent", "12.3"},
                                      {"kind", "LongRunningBackgroundProcess"},
                                      {"memory_mb", "812"},
                                      {"process", "python3"}}));
  EXPECT_EQ(r->importance_score, 0.7f);
  EXPECT_EQ(r->created_at_unix_ms, 5000u);

  // A record whose idempotency key is the snapshot's id makes its upsert fail.
  const std::string id = "activity-code-" + text_hash_hex("a") + "-1";
  MemoryRecord blocker = activity_record({"Other", "b", {}, {}, {}, 60000});
  blocker.id = "blocker";
  ASSERT_TRUE(state->store()->upsert({blocker, id}).ok());
  tick(snapshot(60000, "Code", "a"), {doc});
  EXPECT_FALSE(get(id));
  r = get("alert-documentopenunused-" + text_hash_hex(doc.message));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->metadata, (MetadataMap{{"kind", "DocumentOpenUnused"}}));
  EXPECT_EQ(r->scope.labels, std::vector<std::string>{"documentopenunused"});
}

TEST_F(Bridge, HookTasksRunTheTick) {
  auto hook = activity_memory_hook(state, ops);
  auto s = std::make_shared<const activity::ActivitySnapshot>(snapshot(60000, "Code", "a"));
  auto task = hook(s, std::make_shared<const std::vector<activity::ActivityAlert>>());
  EXPECT_TRUE(all().empty());  // not started yet
  task();
  EXPECT_EQ(all().size(), 1u);
}

// --- exchanges ----------------------------------------------------------------

TEST_F(StoreTest, ExchangeNamespacesAndSources) {
  const struct {
    std::optional<std::string> ns, character;
    const char *id, *source, *character_meta;
  } cases[] = {
      {std::nullopt, std::nullopt, "voiceex-s-10", "voice_capture", nullptr},
      {"chat", " Ann ", "chat:Annex-s-10", "chat_session", "Ann"},
      {"Chat", std::nullopt, "Chatex-s-10", "voice_capture", nullptr},
      {"chat ", std::nullopt, "chat ex-s-10", "voice_capture", nullptr},
      {"voice", "   ", "voiceex-s-10", "voice_capture", nullptr},
      {"voice", "", "voiceex-s-10", "voice_capture", nullptr},
  };
  for (const auto& c : cases) {
    const auto record = exchange_record({"hi", "hello", {"l"}, 0.5f, "s", c.ns, c.character}, 10);
    EXPECT_EQ(record.id, c.id);
    EXPECT_EQ(record.scope.source, c.source) << c.id;
    const auto meta = record.metadata.find("character_id");
    EXPECT_EQ(meta == record.metadata.end() ? std::nullopt : std::optional(meta->second),
              c.character_meta ? std::optional<std::string>(c.character_meta) : std::nullopt)
        << c.id;
  }
}

TEST_F(StoreTest, ExchangeRecordAndStore) {
  const std::string reply(300, 'r');
  ExchangeInput input{"what now", reply, {"a", "b"}, -0.5f, "s1", "chat", " Ann "};
  auto id = voice_memory_store_exchange(*state, input, 42);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "chat:Annex-s1-42");
  auto r = get(*id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content, "User: what now\nAssistant: " + reply);
  EXPECT_EQ(r->summary, reply.substr(0, 120));
  EXPECT_EQ(r->importance_score, 0.0f);
  EXPECT_EQ(r->scope.session_id, "s1");
  EXPECT_EQ(r->scope.labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->metadata, (MetadataMap{{"character_id", "Ann"}, {"source_namespace", "chat:Ann"},
                                      {"user_query", "what now"}}));
  EXPECT_EQ(exchange_record({"", "", {}, 3.0f, "s", {}, {}}, 1).importance_score, 1.0f);

  // Same namespace, session and millisecond: a replay that keeps the first.
  input.user_text = "other";
  ASSERT_TRUE(voice_memory_store_exchange(*state, input, 42).ok());
  EXPECT_EQ(get(*id)->content, "User: what now\nAssistant: " + reply);
}

TEST_F(StoreTest, VoiceRecall) {
  EXPECT_EQ(voice_recall_query("q", 0, {}, {}).max_items, 1u);
  EXPECT_EQ(voice_recall_query("q", 50, {}, {}).max_items, 8u);
  EXPECT_EQ(voice_recall_query("q", 3, {}, {}).max_items, 3u);

  auto empty = voice_memory_recall(*state, "anything", 5, {}, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "[]");

  ASSERT_TRUE(voice_memory_store_exchange(*state, {"weather today", "sunny", {"w"}, 0.3f, "s", {}, {}}, 7).ok());
  MemoryRecord bare = exchange_record({"weather", "x", {}, 0.3f, "t", {}, {}}, 8);
  bare.summary.reset();
  bare.content = "weather " + std::string(100, 'z');
  put(bare);
  auto hits = voice_memory_recall(*state, "weather", 5, {}, {});
  ASSERT_TRUE(hits.ok());
  const auto array = json::parse(*hits);
  ASSERT_EQ(array.size(), 2u);
  for (const auto& hit : array) {
    if (hit["id"] == "voiceex-s-7") {
      EXPECT_EQ(hit.dump(), R"({"id":"voiceex-s-7","summary":"sunny","content_preview":"User: weather today\nAssistant: sunny","labels":["w"],"importance":0.3,"created_at_unix_ms":7})");
    } else {
      EXPECT_EQ(hit["summary"], bare.content.substr(0, 80));
    }
  }
  // Another character's namespace holds nothing.
  EXPECT_EQ(*voice_memory_recall(*state, "weather", 5, {}, "c1"), "[]");
}

TEST(ActiveCharacter, SetClearsBlankAndKeepsPadding) {
  activity::ActiveAppContextState state;
  const auto stored = [&] { return (*state.context.read())->active_character_id; };
  set_active_character_id(state, " Ann ");
  EXPECT_EQ(stored(), " Ann ");
  set_active_character_id(state, "");
  EXPECT_EQ(stored(), std::nullopt);
  set_active_character_id(state, "Bo");
  set_active_character_id(state, "  ");
  EXPECT_EQ(stored(), std::nullopt);
  set_active_character_id(state, "Bo");
  set_active_character_id(state, std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
}

// --- unified recall -----------------------------------------------------------

class Unified : public StoreTest {
 protected:
  MemoryRecord record(std::string id, std::string ns, std::uint64_t at, std::string content) {
    MemoryRecord r;
    r.id = std::move(id);
    r.scope = memory_scope_for(std::move(ns), "x", {"l"}, MemoryTrustLevel::kDerived);
    r.content = std::move(content);
    r.created_at_unix_ms = r.updated_at_unix_ms = at;
    r.importance_score = 0.5f;
    return r;
  }
  json recall(const std::string& query, std::optional<std::string> character, UnifiedLimits limits = {}) {
    auto answer = recall_unified_context(*state, query, character, limits);
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? json::parse(*answer) : json();
  }
  static std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["id"]);
    return out;
  }
};

TEST_F(Unified, KindsLimitsAndCharacters) {
  for (int i = 0; i < 20; ++i) put(record("a" + std::to_string(i), "activity", 1000 + i, "edit file"));
  put(record("v1", "voice", 5, "edit file voice"));
  put(record("al1", "alert", 6, "edit file alert"));
  put(record("c7v", "voice:c7", 5, "edit file"));

  auto answer = recall("edit", std::nullopt, {0, 50, std::nullopt});
  EXPECT_EQ(answer.dump().rfind(R"({"voice_exchanges":[],"recent_activity":[)", 0), 0u);
  EXPECT_EQ(answer["recent_activity"].size(), 16u);
  EXPECT_EQ(answer["recent_activity"][0]["id"], "a19");  // newest first
  EXPECT_EQ(ids(answer["active_alerts"]), std::vector<std::string>{"al1"});

  EXPECT_EQ(ids(recall("edit", "   ")["voice_exchanges"]), std::vector<std::string>{"v1"});
  answer = recall("edit", " c7 ");
  EXPECT_EQ(ids(answer["voice_exchanges"]), std::vector<std::string>{"c7v"});
  EXPECT_EQ(answer["voice_exchanges"][0]["namespace"], "voice:c7");
  EXPECT_TRUE(answer["recent_activity"].empty());
  EXPECT_EQ(recall("edit", std::nullopt, {0, 0, 0}).dump(),
            R"({"voice_exchanges":[],"recent_activity":[],"active_alerts":[]})");
}

TEST_F(Unified, ItemShapeTrustAndQuality) {
  MemoryRecord bare = record("v-bare", "voice", 9, std::string(300, 'w'));
  put(bare);
  const MemoryTrustLevel hidden_trust[] = {MemoryTrustLevel::kUntrusted, MemoryTrustLevel::kObserved};
  for (auto t : hidden_trust) {
    auto r = record("t" + std::to_string(int(t)), "voice", 9, std::string(300, 'w'));
    r.scope.trust_level = t;
    put(r);
  }
  const MemoryQualityState hidden_quality[] = {MemoryQualityState::kDraft, MemoryQualityState::kVerified,
                                               MemoryQualityState::kArchived, MemoryQualityState::kSuppressed,
                                               MemoryQualityState::kDeleted};
  for (auto q : hidden_quality) {
    auto r = record("q" + std::to_string(int(q)), "voice", 9, std::string(300, 'w'));
    r.quality_state = q;
    put(r);
  }
  const auto answer = recall("", std::nullopt, {16, 0, 0});
  ASSERT_EQ(ids(answer["voice_exchanges"]), std::vector<std::string>{"v-bare"});
  const auto& item = answer["voice_exchanges"][0];
  EXPECT_EQ(item["summary"], std::string(80, 'w'));
  EXPECT_EQ(item["content_preview"], std::string(200, 'w'));
  EXPECT_EQ(item.dump().rfind(R"({"id":"v-bare","namespace":"voice","summary":)", 0), 0u);
}

TEST_F(Unified, EmptyQueryIsNewestFirstAndTheBudgetSkipsAMiddleRecord) {
  put(record("old", "voice", 1, "one"));
  put(record("new", "voice", 2, "two"));
  EXPECT_EQ(ids(recall("", std::nullopt)["voice_exchanges"]), (std::vector<std::string>{"new", "old"}));

  const auto words = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "word ";
    return text;
  };
  put(record("w1000", "alert", 30, words(1000)));
  put(record("w600", "alert", 20, words(600)));
  put(record("w400", "alert", 10, words(400)));
  EXPECT_EQ(ids(recall("word", std::nullopt)["active_alerts"]), (std::vector<std::string>{"w1000", "w400"}));
}

TEST(UnifiedFailure, AFailingRecallRejectsTheCallAndZeroLimitsTouchNothing) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "m");
  {
    auto db = KvStore::open(dir.path() / "m");
    ASSERT_TRUE(db.ok()) << db.error();
    auto records = (*db)->tree("records");
    ASSERT_TRUE(records.ok());
    ASSERT_TRUE((*db)->put(*records, "broken", "{\"record\":1}").ok());
  }
  auto state = open_voice_memory_store(dir.path() / "m", MemoryEngineConfig::application(), day_one());
  ASSERT_TRUE(state.ok()) << state.error();
  auto answer = recall_unified_context(**state, "q", std::nullopt, {});
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("backend error: failed to decode stored record")) << answer.error();
  // Only the alert kind recalls, and it fails: the voice and activity limits are 0.
  EXPECT_FALSE(recall_unified_context(**state, "q", std::nullopt, {0, 0, 1}).ok());
  auto nothing = recall_unified_context(**state, "q", std::nullopt, {0, 0, 0});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, R"({"voice_exchanges":[],"recent_activity":[],"active_alerts":[]})");
}

// --- through the dispatch -------------------------------------------------------

TEST_F(StoreTest, CommandsAnswerAsThePageExpects) {
  auto registry = std::make_shared<commands::Registry>();
  ASSERT_TRUE(register_memory_commands(*registry, [] { return std::uint64_t{99}; }).ok());
  auto app = talvex::testing::command_app(registry, dir.path() / "root");
  const auto call = [&](const std::string& name, json args) {
    return talvex::testing::call(*app, name, nlohmann::json::parse(args.dump()));
  };
  // Before the states are registered.
  EXPECT_TRUE(call("voice_memory_recall", {{"queryText", "q"}, {"limit", 1}}).starts_with("err "));
  app->manage(state);
  auto context = std::make_shared<activity::ActiveAppContextState>();
  app->manage(context);

  EXPECT_EQ(call("voice_memory_recall", {{"queryText", "q"}, {"limit", 1}}), R"(ok "[]")");
  EXPECT_EQ(call("voice_memory_store_exchange", {{"userText", "weather"},
                                                 {"aiSummary", "sunny"},
                                                 {"labels", json::array()},
                                                 {"importance", 0.3},
                                                 {"sessionId", "s"}}),
            R"(ok "voiceex-s-99")");
  EXPECT_EQ(get("voiceex-s-99")->importance_score, 0.3f);
  const auto recalled = call("voice_memory_recall", {{"queryText", "weather"}, {"limit", 2}});
  ASSERT_TRUE(recalled.starts_with("ok \""));
  EXPECT_EQ(nlohmann::json::parse(recalled.substr(3)).get<std::string>().rfind(R"([{"id":"voiceex-s-99",)", 0), 0u);
  EXPECT_EQ(call("recall_unified_context", {{"queryText", "weather"}, {"activityLimit", 0}, {"alertLimit", 0}})
                .rfind(R"(ok {"voice_exchanges":[{"id":"voiceex-s-99","namespace":"voice",)", 0),
            0u);
  EXPECT_EQ(call("voice_memory_recall_for_app", {{"appName", "weather"}}).rfind(R"(ok [{"id":"voiceex-s-99")", 0), 0u);
  EXPECT_EQ(call("set_active_character_id", {{"characterId", " c7 "}}), "ok null");
  EXPECT_EQ((*context->context.read())->active_character_id, " c7 ");
  EXPECT_TRUE(call("voice_memory_store_exchange", {{"userText", "x"}}).starts_with("err "));
}

}  // namespace
}  // namespace talvex::memory
