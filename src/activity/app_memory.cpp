#include "activity/app_memory.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/later.h"
#include "common/log.h"
#include "common/unicode.h"
#include "memory_engine/recall.h"
#include "runtime/app.h"

namespace talvex::activity {

namespace {

constexpr const char* kAppMemoryTarget = "talvex_lib::features::activity_context";
constexpr std::size_t kStandupHosts = 5;

// "{app} · {host}" with a host, else the name.
std::string app_query_text(std::string_view app_name, const std::optional<std::string>& url) {
  const auto host = url ? url_host(*url) : std::nullopt;
  return host ? fmt::format("{} \u00b7 {}", app_name, *host) : std::string(app_name);
}

}  // namespace

std::optional<std::string> trimmed_character_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const auto trimmed = unicode::trim(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string character_namespace(std::string base, const std::optional<std::string>& character_id) {
  if (auto id = trimmed_character_id(character_id)) base += ":" + *id;
  return base;
}

std::uint64_t system_unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

MemoryHit memory_hit_of(const memory::MemoryRecord& record) {
  MemoryHit hit;
  hit.id = record.id;
  hit.summary = record.summary ? *record.summary : std::string(unicode::first_scalars(record.content, 80));
  hit.content_preview = std::string(unicode::first_scalars(record.content, 200));
  hit.labels = record.scope.labels;
  hit.importance = record.importance_score;
  hit.created_at_unix_ms = record.created_at_unix_ms;
  return hit;
}

void write_memory_hit(json::Writer& out, const MemoryHit& hit, const std::string* namespace_) {
  out.begin_object();
  out.key("id").string(hit.id);
  if (namespace_) out.key("namespace").string(*namespace_);
  out.key("summary").string(hit.summary);
  out.key("content_preview").string(hit.content_preview);
  out.key("labels").begin_array();
  for (const auto& label : hit.labels) out.string(label);
  out.end_array();
  out.key("importance").f32(hit.importance);
  out.key("created_at_unix_ms").u64(hit.created_at_unix_ms);
  out.end_object();
}

std::string memory_hits_to_json(const std::vector<MemoryHit>& hits) {
  json::Writer out;
  out.begin_array();
  for (const auto& hit : hits) write_memory_hit(out, hit);
  out.end_array();
  return out.take();
}

memory::RecallFilters application_recall_filters() {
  memory::RecallFilters filters;
  filters.trust_levels = {memory::MemoryTrustLevel::kDerived, memory::MemoryTrustLevel::kVerified,
                          memory::MemoryTrustLevel::kPinned};
  filters.quality_states = {memory::MemoryQualityState::kActive};
  return filters;
}

memory::MemoryScope application_scope(std::string namespace_, std::string source, std::vector<std::string> labels) {
  memory::MemoryScope scope;
  scope.tenant_id = "talvex";
  scope.namespace_ = std::move(namespace_);
  scope.actor_id = "user";
  scope.source = std::move(source);
  scope.labels = std::move(labels);
  scope.trust_level = memory::MemoryTrustLevel::kDerived;
  return scope;
}

void write_active_app_context(json::Writer& out, const ActiveAppInfo& info) {
  out.begin_object();
  out.key("name").string(info.name);
  out.key("bundle_id").string(info.bundle_id);
  out.key("url");
  if (info.url) {
    out.string(*info.url);
  } else {
    out.null();
  }
  out.end_object();
}

std::string activity_namespace_for(const std::optional<std::string>& character_id) {
  return character_namespace("activity", character_id);
}

std::optional<std::string> url_host(std::string_view url) {
  std::string_view rest;
  for (std::string_view prefix : {"https://", "http://"}) {
    if (url.starts_with(prefix)) {
      rest = url.substr(prefix.size());
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  for (char stop : {'/', '?', '#'}) rest = rest.substr(0, rest.find(stop));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::uint32_t app_switch_hash(std::string_view text) {
  std::uint32_t hash = 0x84222325u;
  for (unsigned char byte : text) hash = (hash ^ byte) * 435u;
  return hash;
}

memory::MemoryRecord app_switch_record(const ActiveAppInfo& info, const std::optional<std::string>& character_id,
                                       std::uint64_t now_ms) {
  const auto host = info.url ? url_host(*info.url) : std::nullopt;
  const auto character = trimmed_character_id(character_id);
  std::vector<std::string> labels{info.name};
  if (!info.bundle_id.empty()) labels.push_back(info.bundle_id);
  if (host) labels.push_back(*host);

  memory::MemoryRecord record;
  const std::string ns = activity_namespace_for(character_id);
  record.content = info.url && !info.url->empty() ? fmt::format("{} \u00b7 {}", info.name, *info.url) : info.name;
  record.id = fmt::format("{}-act-{}-{:08x}", ns, now_ms, app_switch_hash(record.content));
  record.scope = application_scope(ns, "active_app", std::move(labels));
  record.kind = memory::MemoryRecordKind::kEpisodic;
  record.summary = std::string(unicode::first_scalars(record.content, 120));
  record.source_id = info.bundle_id;
  memory::metadata_map_insert(record.metadata, "app_name", info.name);
  memory::metadata_map_insert(record.metadata, "bundle_id", info.bundle_id);
  if (info.url) memory::metadata_map_insert(record.metadata, "url", *info.url);
  if (host) memory::metadata_map_insert(record.metadata, "hostname", *host);
  if (character) memory::metadata_map_insert(record.metadata, "character_id", *character);
  record.quality_state = memory::MemoryQualityState::kActive;
  record.historical_state = memory::MemoryHistoricalState::kCurrent;
  record.created_at_unix_ms = now_ms;
  record.updated_at_unix_ms = now_ms;
  record.importance_score = 0.2f;
  return record;
}

memory::RecallQuery app_recall_query(std::string_view app_name, const std::optional<std::string>& url,
                                     const std::optional<std::string>& character_id, std::uint64_t max_items,
                                     std::uint64_t budget) {
  memory::RecallQuery query;
  query.scope = application_scope(character_namespace("voice", character_id), "voice_capture");
  query.query_text = app_query_text(app_name, url);
  query.max_items = max_items;
  query.token_budget = budget;
  query.filters = application_recall_filters();
  return query;
}

namespace {

Result<std::vector<MemoryHit>> recall_hits(memory::VoiceMemoryState& store, memory::RecallQuery query) {
  auto result = store.with([query = std::move(query)](memory::MemoryStore& s) mutable {
    return memory::memory_store_recall(s, std::move(query));
  });
  if (!result.ok()) return fail(result.error().display());
  std::vector<MemoryHit> hits;
  for (const auto& hit : result->hits) hits.push_back(memory_hit_of(hit.record));
  return hits;
}

}  // namespace

void record_app_switch(runtime::App& app, const ActiveAppInfo& info, const std::optional<std::string>& character_id,
                       const std::shared_ptr<memory::VoiceMemoryState>& store, const UnixMillisClock& now) {
  auto record = app_switch_record(info, character_id, now());
  const std::string key = record.id;
  auto stored = store->with([&](memory::MemoryStore& s) {
    return s.upsert(memory::UpsertRequest{std::move(record), key});
  });
  if (!stored.ok()) log::warn(kAppMemoryTarget, "activity record store failed: {}", stored.error().display());

  auto hits = recall_hits(*store, app_recall_query(info.name, info.url, character_id, 3, 800));
  if (!hits.ok()) {
    log::warn(kAppMemoryTarget, "active-app auto-recall failed: {}", hits.error());
    return;
  }
  if (hits->empty()) return;
  nlohmann::ordered_json payload;
  payload["app"] = info.name;
  payload["bundle_id"] = info.bundle_id;
  payload["url"] = info.url ? nlohmann::ordered_json(*info.url) : nlohmann::ordered_json();
  payload["hits"] = nlohmann::ordered_json::parse(memory_hits_to_json(*hits));
  (void)app.events().emit("bar:active-app-recall", payload);
}

Result<std::string> voice_memory_recall_for_app(memory::VoiceMemoryState& store,
                                                const std::string& app_name, const std::optional<std::string>& url,
                                                const std::optional<std::string>& character_id,
                                                std::optional<std::uint64_t> limit) {
  const std::uint64_t max_items = std::clamp<std::uint64_t>(limit.value_or(5), 1, 8);
  TALVEX_TRY_ASSIGN(auto hits, recall_hits(store, app_recall_query(app_name, url, character_id, max_items, 1500)));
  return memory_hits_to_json(hits);
}

StandupWindow standup_window(std::optional<std::uint32_t> hours_back, std::uint64_t now_ms) {
  const std::uint64_t span =
      hours_back ? std::max<std::uint64_t>(*hours_back, 1) * 3'600'000u : std::uint64_t{86'400'000};
  return {span > now_ms ? 0 : now_ms - span, now_ms};
}

memory::RecallQuery standup_query(const StandupWindow& window, const std::optional<std::string>& character_id) {
  memory::RecallQuery query;
  query.scope = application_scope(activity_namespace_for(character_id), "active_app");
  query.max_items = 1000;
  query.filters = application_recall_filters();
  query.filters.updated_after_unix_ms = window.from_unix_ms;
  query.filters.updated_before_unix_ms = window.to_unix_ms;
  query.filters.include_archived = true;
  return query;
}

StandupReport standup_report(const StandupWindow& window, const std::vector<memory::MemoryRecord>& records) {
  struct Accumulator {
    StandupApp app;
    std::map<std::string, std::uint32_t> hosts;
  };
  std::vector<Accumulator> apps;
  StandupReport report{window.from_unix_ms, window.to_unix_ms, 0, {}};
  for (const auto& record : records) {
    std::string name;
    if (auto it = record.metadata.find("app_name"); it != record.metadata.end()) {
      name = it->second;
    } else if (!record.scope.labels.empty()) {
      name = record.scope.labels.front();
    }
    if (name.empty()) continue;
    const auto bundle = record.metadata.find("bundle_id");
    const std::string bundle_id = bundle == record.metadata.end() ? std::string() : bundle->second;
    auto acc = std::find_if(apps.begin(), apps.end(), [&](const Accumulator& a) { return a.app.app == name; });
    if (acc == apps.end()) {
      apps.push_back({StandupApp{name, bundle_id, 0, record.created_at_unix_ms, record.created_at_unix_ms, {}}, {}});
      acc = std::prev(apps.end());
    }
    if (acc->app.bundle_id.empty()) acc->app.bundle_id = bundle_id;
    ++acc->app.visits;
    acc->app.first_seen_unix_ms = std::min(acc->app.first_seen_unix_ms, record.created_at_unix_ms);
    acc->app.last_seen_unix_ms = std::max(acc->app.last_seen_unix_ms, record.created_at_unix_ms);
    if (auto host = record.metadata.find("hostname"); host != record.metadata.end()) ++acc->hosts[host->second];
    ++report.total_switches;
  }
  for (auto& acc : apps) {
    std::vector<std::pair<std::string, std::uint32_t>> hosts(acc.hosts.begin(), acc.hosts.end());
    // The map is in name order, so a stable sort by count keeps ties in name order.
    std::stable_sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < hosts.size() && i < kStandupHosts; ++i) acc.app.top_hosts.push_back(hosts[i].first);
    report.apps.push_back(std::move(acc.app));
  }
  std::sort(report.apps.begin(), report.apps.end(), [](const StandupApp& a, const StandupApp& b) {
    return a.visits != b.visits ? a.visits > b.visits : a.app < b.app;
  });
  return report;
}

std::string standup_report_json(const StandupReport& report) {
  json::Writer out;
  out.begin_object();
  out.key("from_unix_ms").u64(report.from_unix_ms);
  out.key("to_unix_ms").u64(report.to_unix_ms);
  out.key("total_switches").u64(report.total_switches);
  out.key("apps").begin_array();
  for (const auto& app : report.apps) {
    out.begin_object();
    out.key("app").string(app.app);
    out.key("bundle_id").string(app.bundle_id);
    out.key("visits").u64(app.visits);
    out.key("first_seen_unix_ms").u64(app.first_seen_unix_ms);
    out.key("last_seen_unix_ms").u64(app.last_seen_unix_ms);
    out.key("top_hosts").begin_array();
    for (const auto& host : app.top_hosts) out.string(host);
    out.end_array();
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return out.take();
}

Result<StandupReport> activity_standup(memory::VoiceMemoryState& store,
                                       std::optional<std::uint32_t> hours_back,
                                       const std::optional<std::string>& character_id, std::uint64_t now_ms) {
  const StandupWindow window = standup_window(hours_back, now_ms);
  auto result = store.with([query = standup_query(window, character_id)](memory::MemoryStore& s) {
    return memory::memory_store_recall(s, query);
  });
  if (!result.ok()) return fail(result.error().display());
  std::vector<memory::MemoryRecord> records;
  for (auto& hit : result->hits) records.push_back(std::move(hit.record));
  return standup_report(window, records);
}

Status register_app_memory_commands(commands::Registry& registry, UnixMillisClock now) {
  namespace arg = commands::arg;
  TALVEX_TRY(registry.sync(
      "get_active_app_context",
      [](std::shared_ptr<ActiveAppContextState> state) {
        auto context = state->context.read();
        if (!context || !(*context)->active_app) return commands::Reply();
        json::Writer out;
        write_active_app_context(out, *(*context)->active_app);
        return commands::Reply::raw(out.take());
      },
      arg::state<ActiveAppContextState>("state")));
  TALVEX_TRY(commands::register_blocking(
      registry, "activity_standup",
      [now = std::move(now)](std::optional<std::uint32_t> hours_back,
                             std::optional<std::string> character_id,
                             std::shared_ptr<memory::VoiceMemoryState> store) -> Result<commands::Reply> {
        TALVEX_TRY_ASSIGN(auto report, activity_standup(*store, hours_back, character_id, now()));
        return commands::Reply::raw(standup_report_json(report));
      },
      arg::opt_u32("hoursBack"), arg::opt_text("characterId"),
      arg::state<memory::VoiceMemoryState>("store")));
  return {};
}

}  // namespace talvex::activity
