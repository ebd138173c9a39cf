#pragma once
// What the set-up step asks of the voice companion. The voice program and
// the keep-awake lease come with the voice companion; until then these do
// nothing.

#include <filesystem>

#include "runtime/app.h"

namespace talvex::voice {

// Task: records where the voice program lives; does not start it.
inline void locate_voice_program(runtime::App&, std::filesystem::path /*base_data_dir*/) {}

// Task: every 15 s, releases the keep-awake assertion once its lease ran out.
inline void run_keepawake_lease_checker() {}

// Task: every 30 s, renews the keep-awake lease while a call is active.
inline void run_meeting_status_poll() {}

}  // namespace talvex::voice
