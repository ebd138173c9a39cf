#pragma once
// The program's updater: the build's endpoint and key (each replaceable by
// a setting in the environment: TALVEX_UPDATE_ENDPOINT,
// TALVEX_UPDATER_PUBKEY), the running program file as what an update
// replaces, and the restart into it.

#include <nlohmann/json_fwd.hpp>

#include "runtime/app.h"
#include "runtime/updater.h"
#include "shell/updates.h"

namespace talvex::app {

// Keeps the build configuration's "updater" plugin section.
void remember_updater_section(const nlohmann::ordered_json& plugins);
runtime::updater::Config program_updater_config();
shell::UpdateLinks program_update_links(runtime::App& app);

}  // namespace talvex::app
