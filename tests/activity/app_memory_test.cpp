// The active-app context in memory: the switch records, the recalls for an
// application, and the stand-up over the switch records.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/app_memory.h"
#include "memory_engine/store.h"
#include "runtime/test_support.h"
#include "support/command_app.h"
#include "support/temp_dir.h"

namespace talvex::activity {
namespace {

using Json = nlohmann::json;

TEST(UrlHost, Table) {
  const struct {
    const char* url;
    std::optional<std::string> host;
  } cases[] = {
      {"https://user:pw@Docs.Example.com:8443/a/b?q=1#frag", "Docs.Example.com"},
      {"http://example.com", "example.com"},
      {"https://example.com?x=@evil", "example.com"},
      {"https://example.com#a@b", "example.com"},
      {"https://a@b@host/x", "host"},
      {"ftp://example.com", std::nullopt},
      {"HTTPS://example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https://:80/", std::nullopt},
      {"example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.url), c.host) << c.url;
}

TEST(AppSwitch, HashAndRecord) {
  EXPECT_EQ(fmt::format("{:08x}", app_switch_hash("")), "84222325");
  EXPECT_EQ(fmt::format("{:08x}", app_switch_hash("Browser")), "0e5c7daf");
  EXPECT_EQ(fmt::format("{:08x}", app_switch_hash("Browser \u00b7 https://example.com/a")), "3a6d3b7a");

  auto r = app_switch_record({"Browser", "org.browser", "https://example.com/a"}, " c7 ", 1234);
  EXPECT_EQ(r.id, "activity:c7-act-1234-3a6d3b7a");
  EXPECT_EQ(r.content, "Browser \u00b7 https://example.com/a");
  EXPECT_EQ(r.summary, r.content);
  EXPECT_EQ(r.scope.namespace_, "activity:c7");
  EXPECT_EQ(r.scope.source, "active_app");
  EXPECT_EQ(r.scope.labels, (std::vector<std::string>{"Browser", "org.browser", "example.com"}));
  EXPECT_EQ(r.source_id, "org.browser");
  EXPECT_EQ(r.metadata, (memory::MetadataMap{{"app_name", "Browser"},
                                             {"bundle_id", "org.browser"},
                                             {"character_id", "c7"},
                                             {"hostname", "example.com"},
                                             {"url", "https://example.com/a"}}));
  EXPECT_EQ(r.importance_score, 0.2f);

  const struct {
    ActiveAppInfo info;
    std::optional<std::string> character;
    const char* content;
    std::vector<std::string> labels;
    bool url_key;
  } cases[] = {
      {{"Mail", "", std::nullopt}, std::nullopt, "Mail", {"Mail"}, false},
      {{"Mail", "", ""}, "   ", "Mail", {"Mail"}, true},
      {{"Mail", "m", "https://"}, std::nullopt, "Mail \u00b7 https://", {"Mail", "m"}, true},
  };
  for (const auto& c : cases) {
    auto rec = app_switch_record(c.info, c.character, 5);
    EXPECT_EQ(rec.content, c.content);
    EXPECT_EQ(rec.scope.namespace_, "activity");
    EXPECT_EQ(rec.scope.labels, c.labels) << c.content;
    EXPECT_EQ(rec.metadata.count("url") == 1, c.url_key) << c.content;
    EXPECT_EQ(rec.metadata.count("hostname"), 0u);
    EXPECT_EQ(rec.metadata.count("character_id"), 0u);
  }
  EXPECT_EQ(app_switch_record({"Mail", "", ""}, {}, 5).metadata.at("url"), "");

  const auto q = app_recall_query("Browser", "https://x.org/p", " c7 ", 3, 800);
  EXPECT_EQ(q.query_text, "Browser \u00b7 x.org");
  EXPECT_EQ(q.scope.namespace_, "voice:c7");
  EXPECT_EQ(q.token_budget, 800u);
  EXPECT_EQ(app_recall_query("Mail", std::nullopt, "  ", 3, 800).scope.namespace_, "voice");
}

class AppMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = memory::MemoryStore::open(
        {dir.path() / "m", memory::MemoryEngineConfig::application(), memory::EmbeddingProvider::disabled()},
        [] { return std::chrono::system_clock::time_point(std::chrono::hours(24)); });
    ASSERT_TRUE(store.ok());
    state = std::make_shared<memory::VoiceMemoryState>(*store);
    auto registry = std::make_shared<commands::Registry>();
    ASSERT_TRUE(register_app_memory_commands(*registry, [this] { return now; }).ok());
    app = talvex::testing::command_app(registry, dir.path() / "root");
    app->manage(state);
    app->manage(context);
  }
  void put_voice(std::string id, std::string content, std::string ns = "voice") {
    memory::MemoryRecord r;
    r.id = id;
    r.scope = application_scope(std::move(ns), "voice_capture", {"v"});
    r.content = std::move(content);
    r.created_at_unix_ms = r.updated_at_unix_ms = 10;
    r.importance_score = 0.5f;
    ASSERT_TRUE(state->store()->upsert({r, id}).ok());
  }
  std::vector<memory::MemoryRecord> all() { return *state->store()->scan_memory_records(); }

  testing::TempDir dir;
  std::shared_ptr<memory::VoiceMemoryState> state;
  std::shared_ptr<ActiveAppContextState> context = std::make_shared<ActiveAppContextState>();
  std::unique_ptr<runtime::App> app;
  std::uint64_t now = 5 * 3'600'000;
};

TEST_F(AppMemory, SwitchStoresAndEmitsOnlyWithHits) {
  runtime::test::EventRecorder events(app->events());
  record_app_switch(*app, {"Browser", "org.b", "https://example.com/a"}, std::nullopt, state, [] { return 77; });
  EXPECT_EQ(all().size(), 1u);
  EXPECT_TRUE(events.named("bar:active-app-recall").empty());

  put_voice("v1", "reading example.com in the Browser");
  record_app_switch(*app, {"Browser", "org.b", "https://example.com/a"}, std::nullopt, state, [] { return 78; });
  const auto sent = events.named("bar:active-app-recall");
  ASSERT_EQ(sent.size(), 1u);
  const auto payload = Json::parse(sent[0].payload);
  EXPECT_EQ(sent[0].payload.rfind(R"({"app":"Browser","bundle_id":"org.b","url":"https://example.com/a","hits":[{"id":"v1",)", 0), 0u);
  EXPECT_EQ(payload["hits"].size(), 1u);
}

TEST_F(AppMemory, RecallForAppLimits) {
  for (int i = 0; i < 12; ++i) put_voice("v" + std::to_string(i), "Editor work " + std::to_string(i));
  const struct {
    std::optional<std::uint64_t> limit;
    std::size_t hits;
  } cases[] = {{0, 1}, {std::nullopt, 5}, {50, 8}, {3, 3}};
  for (const auto& c : cases) {
    auto answer = voice_memory_recall_for_app(*state, "Editor", std::nullopt, std::nullopt, c.limit);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(Json::parse(*answer).size(), c.hits);
  }
  auto other = voice_memory_recall_for_app(*state, "Editor", std::nullopt, "c1", 5);
  EXPECT_EQ(*other, "[]");
}

TEST_F(AppMemory, ActiveAppContextCommand) {
  EXPECT_EQ(talvex::testing::call(*app, "get_active_app_context"), "ok null");
  (*context->context.write())->active_app = ActiveAppInfo{"Mail", "", std::nullopt};
  EXPECT_EQ(talvex::testing::call(*app, "get_active_app_context"), R"(ok {"name":"Mail","bundle_id":"","url":null})");
}

memory::MemoryRecord switch_record(std::optional<std::string> app_name, std::vector<std::string> labels,
                                   std::uint64_t at, std::optional<std::string> bundle = std::nullopt,
                                   std::optional<std::string> host = std::nullopt) {
  memory::MemoryRecord r;
  r.scope.labels = std::move(labels);
  if (app_name) r.metadata["app_name"] = *app_name;
  if (bundle) r.metadata["bundle_id"] = *bundle;
  if (host) r.metadata["hostname"] = *host;
  r.created_at_unix_ms = at;
  return r;
}

TEST(Standup, Aggregation) {
  std::vector<memory::MemoryRecord> records = {
      switch_record("Zed", {}, 50),
      switch_record("Alpha", {}, 40, ""),
      switch_record("Alpha", {}, 20, "org.alpha"),
      switch_record(std::nullopt, {"Zed"}, 10),           // counted under its first label
      switch_record("", {"Ignored"}, 30),                 // an empty name is skipped
      switch_record(std::nullopt, {}, 30),                // neither name nor label
      switch_record("Alpha", {}, 60, "org.late"),
  };
  const char* hosts[] = {"g", "a", "c", "b", "f", "e", "d", "a", "b", "c"};
  for (const char* h : hosts) records.push_back(switch_record("Web", {}, 35, "w", h));
  const auto report = standup_report({1, 100}, records);
  EXPECT_EQ(report.total_switches, 15u);
  ASSERT_EQ(report.apps.size(), 3u);
  EXPECT_EQ(report.apps[0], (StandupApp{"Web", "w", 10, 35, 35, {"a", "b", "c", "d", "e"}}));
  EXPECT_EQ(report.apps[1], (StandupApp{"Alpha", "org.alpha", 3, 20, 60, {}}));
  EXPECT_EQ(report.apps[2], (StandupApp{"Zed", "", 2, 10, 50, {}}));
  EXPECT_EQ(standup_report_json(report).rfind(
                R"({"from_unix_ms":1,"to_unix_ms":100,"total_switches":15,"apps":[{"app":"Web","bundle_id":"w","visits":10,"first_seen_unix_ms":35,"last_seen_unix_ms":35,"top_hosts":["a","b","c","d","e"]},)",
                0),
            0u);
  EXPECT_EQ(standup_report_json(standup_report({0, 5}, {})),
            R"({"from_unix_ms":0,"to_unix_ms":5,"total_switches":0,"apps":[]})");
}

TEST(Standup, WindowAndQuery) {
  const std::uint64_t now = 10 * 3'600'000;
  EXPECT_EQ(standup_window(0, now).from_unix_ms, 9 * 3'600'000u);
  EXPECT_EQ(standup_window(1, now).from_unix_ms, 9 * 3'600'000u);
  EXPECT_EQ(standup_window(std::nullopt, 30 * 3'600'000u).from_unix_ms, 6 * 3'600'000u);
  EXPECT_EQ(standup_window(std::nullopt, now).from_unix_ms, 0u);  // the clock below the span
  EXPECT_EQ(standup_window(std::nullopt, now).to_unix_ms, now);
  const auto q = standup_query({3, 9}, " c7 ");
  EXPECT_EQ(q.scope.namespace_, "activity:c7");
  EXPECT_EQ(q.max_items, 1000u);
  EXPECT_FALSE(q.token_budget);
  EXPECT_TRUE(q.filters.include_archived);
  EXPECT_EQ(q.filters.updated_after_unix_ms, 3u);
  EXPECT_EQ(q.filters.updated_before_unix_ms, 9u);
}

TEST_F(AppMemory, StandupCommandCountsOnlyThisCharactersSwitches) {
  const auto put = [&](const memory::MemoryRecord& r) { ASSERT_TRUE(state->store()->upsert({r, r.id}).ok()); };
  put(app_switch_record({"Browser", "org.b", "https://example.com/a"}, std::nullopt, now - 1000));
  put(app_switch_record({"Mail", "", std::nullopt}, std::nullopt, now - 500));
  put(app_switch_record({"Mail", "", std::nullopt}, "c7", now - 500));
  put(app_switch_record({"Old", "", std::nullopt}, std::nullopt, now - 2 * 3'600'000));
  const auto answer = Json::parse(talvex::testing::call(*app, "activity_standup", {{"hoursBack", 1}}).substr(3));
  EXPECT_EQ(answer["total_switches"], 2);
  EXPECT_EQ(answer["apps"][0]["app"], "Browser");
  EXPECT_EQ(answer["apps"][0]["top_hosts"], Json::array({"example.com"}));
  EXPECT_EQ(answer["apps"][1]["app"], "Mail");
  const auto c7 = Json::parse(talvex::testing::call(*app, "activity_standup", {{"characterId", "c7"}}).substr(3));
  EXPECT_EQ(c7["total_switches"], 1);
}

}  // namespace
}  // namespace talvex::activity
