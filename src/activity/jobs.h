#pragma once
// The activity database on the runtime's blocking pool: the recorder's
// writers are fire-and-forget jobs, the reader commands await theirs.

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

// Run the command's query as a blocking job and wait for it (from a command
// task, never from the main thread). A job that fails unexpectedly answers
// its failure's text.
Result<nlohmann::ordered_json> await_search_frames(runtime::Tasks& tasks, ActivityDb& db, SearchFramesArgs args);
Result<nlohmann::ordered_json> await_sessions(runtime::Tasks& tasks, ActivityDb& db, SessionsArgs args);
Result<nlohmann::ordered_json> await_live_state(runtime::Tasks& tasks, ActivityDb& db);

}  // namespace talvex::activity
