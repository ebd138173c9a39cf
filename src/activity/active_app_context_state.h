#pragma once
// Managed state of the active-application context: what is in front and the
// active character's id, both unknown at start.

#include <optional>
#include <string>

#include "common/poison_lock.h"

namespace talvex::activity {

struct ActiveAppInfo {
  std::string name;
  std::string bundle_id;
  std::string address;
};

struct ActiveAppContext {
  std::optional<ActiveAppInfo> active_app;
  std::optional<std::string> active_character_id;
};

struct ActiveAppContextState {
  PoisonLock<ActiveAppContext> context;
};

}  // namespace talvex::activity
