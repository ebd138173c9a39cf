#pragma once
// What the set-up step asks of the voice companion.

#include <filesystem>

#include "runtime/app.h"

namespace talvex::voice {

// Task: records where the voice program lives; does not start it.
void locate_voice_program(runtime::App& app, std::filesystem::path base_data_dir);

// Service: every 15 s, releases the keep-awake inhibitor once its lease ran out.
void run_keepawake_lease_checker(runtime::ServiceContext& service);

// Service: every 30 s, renews the keep-awake lease while a call is active.
void run_meeting_status_poll(runtime::ServiceContext& service);

}  // namespace talvex::voice
