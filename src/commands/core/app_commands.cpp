#include "commands/core/app_commands.h"

#include "commands/core/app_info.h"
#include "commands/core/device_identity.h"
#include "runtime/app.h"

namespace talvex::commands::core {

Status register_app_commands(Registry& registry, AppServices services) {
  TALVEX_TRY(registry.sync("greet", [](const std::string& name) { return greeting(name); }, arg::text("name")));

  TALVEX_TRY(registry.sync("get_app_version", [] { return std::string(kAppInfoVersion); }));

  TALVEX_TRY(registry.sync("get_app_info", [] { return Reply::raw(to_json(AppInfo{})); }));

  TALVEX_TRY(registry.sync(
      "get_device_identity",
      [services](runtime::App& app) -> Result<Reply> {
        const auto& context = app.context();
        TALVEX_TRY_ASSIGN(auto identity,
                          device_identity(app.paths().app_data_dir(), PackageInfo{context.product_name, context.version},
                                          *services.host, *services.random));
        return Reply::raw(to_json(identity));
      },
      arg::app()));

  // Answers null now; the loop exits and the program comes back after the
  // command has returned.
  TALVEX_TRY(registry.sync("restart_app", [](runtime::App& app) { app.request_restart(); }, arg::app()));
  return {};
}

}  // namespace talvex::commands::core
