#pragma once
// What the activity subsystem keeps in the memory engine: the active-app
// context with one record per application switch, the recall of voice
// memories for an application, and the stand-up over the switch records.
// Also the compact hit the web UI receives, shared with the memory commands.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activity/active_app_context_state.h"
#include "commands/registry.h"
#include "common/json_write.h"
#include "common/result.h"
#include "memory_engine/query.h"
#include "memory_engine/record.h"
#include "memory_engine/voice_memory_state.h"

namespace talvex::runtime {
class App;
}

namespace talvex::activity {

using UnixMillisClock = std::function<std::uint64_t()>;
std::uint64_t system_unix_millis();

// One recalled memory as the web UI sees it.
struct MemoryHit {
  std::string id;
  std::string summary;          // the summary, else the first 80 characters of the content
  std::string content_preview;  // the first 200 characters of the content
  std::vector<std::string> labels;
  float importance = 0;
  std::uint64_t created_at_unix_ms = 0;
};
MemoryHit memory_hit_of(const memory::MemoryRecord& record);
// With a namespace, it follows the id (the unified recall's item).
void write_memory_hit(json::Writer& out, const MemoryHit& hit, const std::string* namespace_ = nullptr);
// The compact JSON array of the hits, in list order.
std::string memory_hits_to_json(const std::vector<MemoryHit>& hits);

// The filters every application recall uses: trust Derived, Verified or
// Pinned, quality Active.
memory::RecallFilters application_recall_filters();
// A scope of tenant "talvex" and actor "user", trust Derived.
memory::MemoryScope application_scope(std::string namespace_, std::string source,
                                      std::vector<std::string> labels = {});

// The id trimmed, or none when it is absent or blank.
std::optional<std::string> trimmed_character_id(const std::optional<std::string>& id);
// base + ":" + the trimmed id when one is given and not blank, else base.
std::string character_namespace(std::string base, const std::optional<std::string>& character_id);

void write_active_app_context(json::Writer& out, const ActiveAppInfo& info);
// "activity:{id}" with the trimmed id when one is given and not blank, else "activity".
std::string activity_namespace_for(const std::optional<std::string>& character_id);
// The host of an "https://" or "http://" address, or none.
std::optional<std::string> url_host(std::string_view url);
// 32-bit FNV-1a of the UTF-8 bytes.
std::uint32_t app_switch_hash(std::string_view text);

memory::MemoryRecord app_switch_record(const ActiveAppInfo& info, const std::optional<std::string>& character_id,
                                       std::uint64_t now_ms);
// The voice recall for an application; `max_items` and `budget` differ
// between the switch and the command.
memory::RecallQuery app_recall_query(std::string_view app_name, const std::optional<std::string>& url,
                                     const std::optional<std::string>& character_id, std::uint64_t max_items,
                                     std::uint64_t budget);

// One switch: stores its record, recalls the application's voice memories
// and, with hits, emits "bar:active-app-recall". Blocking (the store): on
// the blocking pool; logs its failures.
void record_app_switch(runtime::App& app, const ActiveAppInfo& info, const std::optional<std::string>& character_id,
                       const std::shared_ptr<memory::VoiceMemoryState>& store,
                       const UnixMillisClock& now = system_unix_millis);

// The body of `voice_memory_recall_for_app`: the hits as a JSON array text.
// Blocking, as the rest that reads the store.
Result<std::string> voice_memory_recall_for_app(memory::VoiceMemoryState& store,
                                                const std::string& app_name, const std::optional<std::string>& url,
                                                const std::optional<std::string>& character_id,
                                                std::optional<std::uint64_t> limit);

struct StandupApp {
  std::string app;
  std::string bundle_id;
  std::uint32_t visits = 0;
  std::uint64_t first_seen_unix_ms = 0;
  std::uint64_t last_seen_unix_ms = 0;
  std::vector<std::string> top_hosts;
  friend bool operator==(const StandupApp&, const StandupApp&) = default;
};
struct StandupReport {
  std::uint64_t from_unix_ms = 0;
  std::uint64_t to_unix_ms = 0;
  std::uint32_t total_switches = 0;
  std::vector<StandupApp> apps;
};
struct StandupWindow {
  std::uint64_t from_unix_ms = 0;
  std::uint64_t to_unix_ms = 0;
};
StandupWindow standup_window(std::optional<std::uint32_t> hours_back, std::uint64_t now_ms);
memory::RecallQuery standup_query(const StandupWindow& window, const std::optional<std::string>& character_id);
// Condenses recalled switch records, in the engine's order.
StandupReport standup_report(const StandupWindow& window, const std::vector<memory::MemoryRecord>& records);
std::string standup_report_json(const StandupReport& report);
Result<StandupReport> activity_standup(memory::VoiceMemoryState& store,
                                       std::optional<std::uint32_t> hours_back,
                                       const std::optional<std::string>& character_id, std::uint64_t now_ms);

// `get_active_app_context` and `activity_standup`.
Status register_app_memory_commands(commands::Registry& registry, UnixMillisClock now = system_unix_millis);

}  // namespace talvex::activity
