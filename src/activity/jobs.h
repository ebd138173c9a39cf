#pragma once
// The activity database on the runtime's blocking pool: the recorder's
// writers are fire-and-forget jobs, the reader commands run there.

#include <nlohmann/json.hpp>

#include "activity/commands.h"
#include "activity/database.h"
#include "common/result.h"
#include "runtime/tasks.h"

namespace talvex::activity {

// Start the write and return at once; failures are only logged.
void spawn_mirror_frame(runtime::Tasks& tasks, ActivityDb& db, FrameMirror frame);
void spawn_mirror_live(runtime::Tasks& tasks, ActivityDb& db, LiveMirror live);
void spawn_prune_frames(runtime::Tasks& tasks, ActivityDb& db);
void spawn_mirror_session(runtime::Tasks& tasks, ActivityDb& db, SessionMirror session);

// The reader commands' queries, blocking (their bodies run on the blocking
// pool). A query that fails unexpectedly answers its failure's text.
Result<nlohmann::ordered_json> run_search_frames(ActivityDb& db, const SearchFramesArgs& args);
Result<nlohmann::ordered_json> run_sessions(ActivityDb& db, const SessionsArgs& args);
Result<nlohmann::ordered_json> run_live_state(ActivityDb& db);

}  // namespace talvex::activity
