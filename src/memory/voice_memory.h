#pragma once
// The application's memory of voice and chat exchanges, the active
// character, and the unified recall that gives the agent its context.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "activity/app_memory.h"
#include "commands/registry.h"
#include "common/result.h"
#include "memory_engine/query.h"
#include "memory_engine/record.h"
#include "memory_engine/voice_memory_state.h"

namespace talvex::memory {

using activity::character_namespace;
// "chat_session" for the namespace argument "chat" exactly, else "voice_capture".
std::string exchange_source(const std::optional<std::string>& namespace_arg);
MemoryScope memory_scope_for(std::string namespace_, std::string source, std::vector<std::string> labels,
                             MemoryTrustLevel trust);

struct ExchangeInput {
  std::string user_text;
  std::string ai_summary;
  std::vector<std::string> labels;
  float importance = 0;
  std::string session_id;
  std::optional<std::string> namespace_;
  std::optional<std::string> character_id;
};
MemoryRecord exchange_record(const ExchangeInput& input, std::uint64_t now_ms);
// The new record's id, or the store error's text.
Result<std::string> voice_memory_store_exchange(VoiceMemoryState& state, const ExchangeInput& input,
                                                std::uint64_t now_ms);

RecallQuery voice_recall_query(std::string query_text, std::uint64_t limit,
                               const std::optional<std::string>& namespace_arg,
                               const std::optional<std::string>& character_id);
// The JSON text of the hits' array.
Result<std::string> voice_memory_recall(VoiceMemoryState& state, std::string query_text, std::uint64_t limit,
                                        const std::optional<std::string>& namespace_arg,
                                        const std::optional<std::string>& character_id);

void set_active_character_id(activity::ActiveAppContextState& state, const std::optional<std::string>& character_id);

struct UnifiedRecallItem {
  std::string namespace_;
  activity::MemoryHit hit;
};
inline constexpr std::uint64_t kUnifiedLimitCap = 16;
// One kind's recall; a limit of 0 answers nothing without touching the store.
Result<std::vector<UnifiedRecallItem>, std::string> recall_kind(const std::string& namespace_,
                                                                const std::string& source,
                                                                const std::string& query_text, std::uint64_t limit,
                                                                MemoryStore& store, bool reverse_chronological);
struct UnifiedLimits {
  std::optional<std::uint64_t> voice, activity, alert;
};
// The answer object's JSON text. Holds the lock across the three recalls.
Result<std::string> recall_unified_context(VoiceMemoryState& state, const std::string& query_text,
                                           const std::optional<std::string>& character_id,
                                           const UnifiedLimits& limits);

// The memory commands: the exchanges, the recalls, the active character.
Status register_memory_commands(commands::Registry& registry,
                                activity::UnixMillisClock now = activity::system_unix_millis);

}  // namespace talvex::memory
