#pragma once
// The app-core commands answered by this library: greet, get_app_version,
// get_app_info, get_device_identity and restart_app.

#include <memory>

#include "commands/registry.h"
#include "common/result.h"
#include "platform/host_info.h"
#include "platform/random.h"

namespace talvex::commands::core {

struct AppServices {
  std::shared_ptr<platform::HostInfo> host = platform::system_host_info();
  std::shared_ptr<platform::RandomSource> random = platform::system_random();
};

Status register_app_commands(Registry& registry, AppServices services = {});

}  // namespace talvex::commands::core
