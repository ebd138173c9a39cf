#include "agent/startup.h"

#include "agent/connectors.h"
#include "agent/local_agent.h"
#include "agent/supervision.h"
#include "common/log.h"
#include "runtime/app.h"

namespace talvex::agent {

void auto_start_local_agent(runtime::App& app, std::filesystem::path base_data_dir) {
  auto state = app.try_state<HexarnLocalState>();
  if (!state) return;
  state->host->launch_reader->with([&](ReaderLauncher& l) { l = services_reader_launcher(app.services()); });
  state->executable_path->with([&](std::filesystem::path& p) { p = base_data_dir / "bin" / "hexarn"; });
  // The start waits for the child's readiness: off the workers.
  app.tasks().post_blocking([state] {
    if (!ensure_agent_binary(*state)) return;
    sync_desktop_connectors(*state, {});
    spawn_local_agent(*state);
    log::info("talvex_lib::features::hexarn_local_feature", "[hexarn-local] auto-start result: {}",
              log_name(agent_status_snapshot(*state).status));
  });
}

}  // namespace talvex::agent
