#include "memory/voice_memory.h"

#include <algorithm>

#include "commands/later.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "memory_engine/recall.h"
#include "runtime/app.h"

namespace talvex::memory {

namespace {

constexpr const char* kVoiceMemoryTarget = "talvex_lib::features::voice_memory";

std::string first_scalars_of(std::string_view text, std::size_t n) { return std::string(unicode::first_scalars(text, n)); }

}  // namespace

std::string exchange_source(const std::optional<std::string>& namespace_arg) {
  return namespace_arg && *namespace_arg == "chat" ? "chat_session" : "voice_capture";
}

MemoryScope memory_scope_for(std::string namespace_, std::string source, std::vector<std::string> labels,
                             MemoryTrustLevel trust) {
  MemoryScope scope = activity::application_scope(std::move(namespace_), std::move(source), std::move(labels));
  scope.trust_level = trust;
  return scope;
}

MemoryRecord exchange_record(const ExchangeInput& input, std::uint64_t now_ms) {
  const std::string ns = character_namespace(input.namespace_.value_or("voice"), input.character_id);
  MemoryRecord record;
  record.id = ns + "ex-" + input.session_id + "-" + std::to_string(now_ms);
  record.scope = memory_scope_for(ns, exchange_source(input.namespace_), input.labels, MemoryTrustLevel::kDerived);
  record.scope.session_id = input.session_id;
  record.kind = MemoryRecordKind::kEpisodic;
  record.content = "User: " + input.user_text + "\nAssistant: " + input.ai_summary;
  record.summary = first_scalars_of(input.ai_summary, 120);
  record.source_id = input.session_id;
  metadata_map_insert(record.metadata, "user_query", first_scalars_of(input.user_text, 200));
  metadata_map_insert(record.metadata, "source_namespace", ns);
  if (auto id = activity::trimmed_character_id(input.character_id)) metadata_map_insert(record.metadata, "character_id", *id);
  record.quality_state = MemoryQualityState::kActive;
  record.created_at_unix_ms = now_ms;
  record.updated_at_unix_ms = now_ms;
  // NaN is neither below 0 nor above 1; it is no importance at all.
  record.importance_score = input.importance != input.importance ? 0.0f : std::clamp(input.importance, 0.0f, 1.0f);
  record.historical_state = MemoryHistoricalState::kCurrent;
  return record;
}

Result<std::string> voice_memory_store_exchange(VoiceMemoryState& state, const ExchangeInput& input,
                                                std::uint64_t now_ms) {
  MemoryRecord record = exchange_record(input, now_ms);
  const std::string id = record.id;
  const std::string ns = record.scope.namespace_;
  auto stored = state.with([&](MemoryStore& store) { return store.upsert(UpsertRequest{std::move(record), id}); });
  if (!stored.ok()) return fail(stored.error().display());
  if (log::enabled(log::Level::Info, kVoiceMemoryTarget)) {
    log::write(log::Level::Info, kVoiceMemoryTarget, "Memory exchange stored", {{"id", id}, {"ns", ns}});
  }
  return id;
}

RecallQuery voice_recall_query(std::string query_text, std::uint64_t limit,
                               const std::optional<std::string>& namespace_arg,
                               const std::optional<std::string>& character_id) {
  RecallQuery query;
  query.scope = memory_scope_for(character_namespace(namespace_arg.value_or("voice"), character_id),
                                 exchange_source(namespace_arg), {}, MemoryTrustLevel::kDerived);
  query.query_text = std::move(query_text);
  query.max_items = limit == 0 ? 1 : std::min<std::uint64_t>(limit, 8);
  query.token_budget = 1500;
  query.filters = activity::application_recall_filters();
  return query;
}

Result<std::string> voice_memory_recall(VoiceMemoryState& state, std::string query_text, std::uint64_t limit,
                                        const std::optional<std::string>& namespace_arg,
                                        const std::optional<std::string>& character_id) {
  RecallQuery query = voice_recall_query(std::move(query_text), limit, namespace_arg, character_id);
  auto result = state.with([&](MemoryStore& store) { return memory_store_recall(store, std::move(query)); });
  if (!result.ok()) return fail(result.error().display());
  std::vector<activity::MemoryHit> hits;
  for (const auto& hit : result->hits) hits.push_back(activity::memory_hit_of(hit.record));
  return activity::memory_hits_to_json(hits);
}

void set_active_character_id(activity::ActiveAppContextState& state, const std::optional<std::string>& character_id) {
  auto context = state.context.write();
  if (!context) return;
  (*context)->active_character_id =
      character_id && !unicode::is_blank(*character_id) ? character_id : std::optional<std::string>();
}

Result<std::vector<UnifiedRecallItem>, std::string> recall_kind(const std::string& namespace_,
                                                                const std::string& source,
                                                                const std::string& query_text, std::uint64_t limit,
                                                                MemoryStore& store, bool reverse_chronological) {
  std::vector<UnifiedRecallItem> items;
  if (limit == 0) return items;
  RecallQuery query;
  query.scope = memory_scope_for(namespace_, source, {}, MemoryTrustLevel::kDerived);
  query.query_text = query_text;
  query.max_items = std::min(limit, kUnifiedLimitCap);
  query.token_budget = 1500;
  query.filters = activity::application_recall_filters();
  query.filters.ordering = reverse_chronological ? RecallOrdering::kReverseChronological : RecallOrdering::kRelevance;
  auto result = memory_store_recall(store, std::move(query));
  if (!result.ok()) return fail(result.error().display());
  for (const auto& hit : result->hits) items.push_back({hit.record.scope.namespace_, activity::memory_hit_of(hit.record)});
  return items;
}

Result<std::string> recall_unified_context(VoiceMemoryState& state, const std::string& query_text,
                                           const std::optional<std::string>& character_id,
                                           const UnifiedLimits& limits) {
  struct Kind {
    const char* base;
    const char* source;
    std::uint64_t limit;
    bool reverse;
    const char* key;
  };
  const Kind kinds[] = {{"voice", "voice_capture", limits.voice.value_or(4), false, "voice_exchanges"},
                        {"activity", "activity_tracker", limits.activity.value_or(6), true, "recent_activity"},
                        {"alert", "activity_alert", limits.alert.value_or(3), true, "active_alerts"}};
  return state.with([&](MemoryStore& store) -> Result<std::string> {
    json::Writer out;
    out.begin_object();
    for (const Kind& kind : kinds) {
      TALVEX_TRY_ASSIGN(auto items, recall_kind(character_namespace(kind.base, character_id), kind.source, query_text,
                                                kind.limit, store, kind.reverse));
      out.key(kind.key).begin_array();
      for (const auto& item : items) activity::write_memory_hit(out, item.hit, &item.namespace_);
      out.end_array();
    }
    out.end_object();
    return out.take();
  });
}

Status register_memory_commands(commands::Registry& registry, activity::UnixMillisClock now) {
  namespace arg = commands::arg;
  using State = std::shared_ptr<VoiceMemoryState>;
  TALVEX_TRY(commands::register_blocking(
      registry, "voice_memory_store_exchange",
      [now = std::move(now)](std::string user_text, std::string ai_summary, std::vector<std::string> labels,
                             float importance, std::string session_id, std::optional<std::string> namespace_,
                             std::optional<std::string> character_id, State state) {
        ExchangeInput input{std::move(user_text), std::move(ai_summary),  std::move(labels),      importance,
                            std::move(session_id), std::move(namespace_), std::move(character_id)};
        return voice_memory_store_exchange(*state, input, now());
      },
      arg::text("userText"), arg::text("aiSummary"), arg::text_list("labels"), arg::f32("importance"),
      arg::text("sessionId"), arg::opt_text("namespace"), arg::opt_text("characterId"),
      arg::state<VoiceMemoryState>("state")));
  TALVEX_TRY(commands::register_blocking(
      registry, "voice_memory_recall",
      [](std::string query_text, std::uint64_t limit, std::optional<std::string> namespace_,
         std::optional<std::string> character_id, State state) {
        return voice_memory_recall(*state, std::move(query_text), limit, namespace_, character_id);
      },
      arg::text("queryText"), arg::u64("limit"), arg::opt_text("namespace"), arg::opt_text("characterId"),
      arg::state<VoiceMemoryState>("state")));
  TALVEX_TRY(registry.sync(
      "set_active_character_id",
      [](std::optional<std::string> character_id, std::shared_ptr<activity::ActiveAppContextState> context) {
        set_active_character_id(*context, character_id);
      },
      arg::opt_text("characterId"), arg::state<activity::ActiveAppContextState>("app_ctx")));
  TALVEX_TRY(commands::register_blocking(
      registry, "voice_memory_recall_for_app",
      [](std::string app_name, std::optional<std::string> url, std::optional<std::string> character_id,
         std::optional<std::uint64_t> limit, State state) -> Result<commands::Reply> {
        TALVEX_TRY_ASSIGN(auto hits, activity::voice_memory_recall_for_app(*state, app_name, url, character_id, limit));
        return commands::Reply::raw(std::move(hits));
      },
      arg::text("appName"), arg::opt_text("url"), arg::opt_text("characterId"), arg::opt_u64("limit"),
      arg::state<VoiceMemoryState>("state")));
  TALVEX_TRY(commands::register_blocking(
      registry, "recall_unified_context",
      [](std::string query_text, std::optional<std::string> character_id, std::optional<std::uint64_t> voice,
         std::optional<std::uint64_t> activity_limit, std::optional<std::uint64_t> alert,
         State state) -> Result<commands::Reply> {
        auto answer = recall_unified_context(*state, query_text, character_id, {voice, activity_limit, alert});
        if (!answer.ok()) return fail(std::move(answer).error());
        return commands::Reply::raw(std::move(answer).value());
      },
      arg::text("queryText"), arg::opt_text("characterId"), arg::opt_u64("voiceLimit"),
      arg::opt_u64("activityLimit"), arg::opt_u64("alertLimit"), arg::state<VoiceMemoryState>("state")));
  return {};
}

}  // namespace talvex::memory
