#pragma once
// The web-UI commands that read the activity database, as plain functions of
// their decoded arguments; each answers a JSON value or an error text.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "activity/database.h"
#include "common/result.h"

namespace talvex::commands {
class Registry;
}

namespace talvex::activity {

inline constexpr std::uint64_t kDefaultSearchLimit = 20;
inline constexpr std::uint64_t kMaxSearchLimit = 200;
inline constexpr std::uint64_t kDefaultSessionsLimit = 50;
inline constexpr std::int64_t kDefaultSessionsWindowMs = 86'400'000;

// activity_search_frames: only `query` is required.
struct SearchFramesArgs {
  std::string query;
  std::optional<std::int64_t> fromMs = std::nullopt;
  std::optional<std::int64_t> toMs = std::nullopt;
  std::optional<std::uint64_t> limit = std::nullopt;
};
Result<nlohmann::ordered_json> activity_search_frames(ActivityDb& db, const SearchFramesArgs& args);

// activity_sessions_sqlite: the last 24 hours, 50 rows, unless given.
struct SessionsArgs {
  std::optional<std::int64_t> fromMs = std::nullopt;
  std::optional<std::int64_t> toMs = std::nullopt;
  std::optional<std::uint64_t> limit = std::nullopt;
};
Result<nlohmann::ordered_json> activity_sessions_sqlite(ActivityDb& db, const SessionsArgs& args);

// activity_live_state_sqlite: the live row, or null before the first write.
Result<nlohmann::ordered_json> activity_live_state_sqlite(ActivityDb& db);

// The three readers as asynchronous commands of the dispatch; each runs its
// query as a blocking job of the calling application and answers with it.
Status register_activity_commands(commands::Registry& registry, ActivityDb& db = activity_db());

}  // namespace talvex::activity
