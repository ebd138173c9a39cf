#include "activity/jobs.h"

#include <exception>
#include <utility>

namespace talvex::activity {
namespace {

template <typename F>
Result<nlohmann::ordered_json> guarded(F job) {
  try {
    return job();
  } catch (const std::exception& e) {
    return fail(std::string("activity db job failed: ") + e.what());
  } catch (...) {
    return fail("activity db job failed");
  }
}

}  // namespace

void spawn_mirror_frame(runtime::Tasks& tasks, ActivityDb& db, FrameMirror frame) {
  tasks.post_blocking([&db, frame = std::move(frame)] { mirror_frame(db, frame); });
}

void spawn_prune_frames(runtime::Tasks& tasks, ActivityDb& db) {
  tasks.post_blocking([&db] { mirror_prune_frames(db); });
}

void spawn_mirror_live(runtime::Tasks& tasks, ActivityDb& db, LiveMirror live) {
  tasks.post_blocking([&db, live = std::move(live)] { mirror_live(db, live); });
}

void spawn_mirror_session(runtime::Tasks& tasks, ActivityDb& db, SessionMirror session) {
  tasks.post_blocking([&db, session = std::move(session)] { mirror_session(db, session); });
}

Result<nlohmann::ordered_json> run_search_frames(ActivityDb& db, const SearchFramesArgs& args) {
  // A blank query answers at once, without the lock.
  if (fts_match_expression(args.query).empty()) return nlohmann::ordered_json::array();
  return guarded([&] { return activity_search_frames(db, args); });
}

Result<nlohmann::ordered_json> run_sessions(ActivityDb& db, const SessionsArgs& args) {
  return guarded([&] { return activity_sessions_sqlite(db, args); });
}

Result<nlohmann::ordered_json> run_live_state(ActivityDb& db) {
  return guarded([&] { return activity_live_state_sqlite(db); });
}

}  // namespace talvex::activity
