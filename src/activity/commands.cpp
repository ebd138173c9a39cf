#include "activity/commands.h"

#include <algorithm>
#include <limits>

#include "activity/jobs.h"
#include "commands/later.h"
#include "commands/registry.h"
#include "runtime/app.h"

namespace talvex::activity {
namespace {

std::int64_t as_sql_limit(std::uint64_t limit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit, kMax));
}

template <typename Row>
nlohmann::ordered_json to_array(const std::vector<Row>& rows) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

}  // namespace

Result<nlohmann::ordered_json> activity_search_frames(ActivityDb& db, const SearchFramesArgs& args) {
  const std::uint64_t limit = std::min(args.limit.value_or(kDefaultSearchLimit), kMaxSearchLimit);
  TALVEX_TRY_ASSIGN(auto hits, search_frames(db, args.query, args.fromMs.value_or(0),
                                             args.toMs.value_or(std::numeric_limits<std::int64_t>::max()),
                                             as_sql_limit(limit)));
  return to_array(hits);
}

Result<nlohmann::ordered_json> activity_sessions_sqlite(ActivityDb& db, const SessionsArgs& args) {
  const std::int64_t now = db.now_ms();
  TALVEX_TRY_ASSIGN(auto rows, list_sessions(db, args.fromMs.value_or(now - kDefaultSessionsWindowMs),
                                             args.toMs.value_or(now),
                                             as_sql_limit(args.limit.value_or(kDefaultSessionsLimit))));
  return to_array(rows);
}

Result<nlohmann::ordered_json> activity_live_state_sqlite(ActivityDb& db) {
  TALVEX_TRY_ASSIGN(auto row, read_live(db));
  if (!row) return nlohmann::ordered_json(nullptr);
  return to_json(*row);
}

Status register_activity_commands(commands::Registry& registry, ActivityDb& db) {
  namespace arg = commands::arg;
  TALVEX_TRY(commands::register_blocking(registry, "activity_live_state_sqlite", [&db] { return run_live_state(db); }));

  TALVEX_TRY(commands::register_blocking(
      registry, "activity_sessions_sqlite",
      [&db](std::optional<std::int64_t> from_ms, std::optional<std::int64_t> to_ms, std::optional<std::uint64_t> limit) {
        return run_sessions(db, SessionsArgs{from_ms, to_ms, limit});
      },
      arg::opt_i64("fromMs"), arg::opt_i64("toMs"), arg::opt_u64("limit")));

  TALVEX_TRY(commands::register_blocking(
      registry, "activity_search_frames",
      [&db](std::string query, std::optional<std::int64_t> from_ms, std::optional<std::int64_t> to_ms,
            std::optional<std::uint64_t> limit) {
        return run_search_frames(db, SearchFramesArgs{std::move(query), from_ms, to_ms, limit});
      },
      arg::text("query"), arg::opt_i64("fromMs"), arg::opt_i64("toMs"), arg::opt_u64("limit")));
  return {};
}

}  // namespace talvex::activity
