#pragma once
// Managed state of the active-application context: what is in front and the
// active character's id, both unknown at start. Readers of a poisoned lock
// see nothing; writers drop their write.

#include <optional>
#include <string>

#include "common/poison_lock.h"

namespace talvex::activity {

struct ActiveAppInfo {
  std::string name;
  std::string bundle_id;  // may be empty
  std::optional<std::string> url;
  friend bool operator==(const ActiveAppInfo&, const ActiveAppInfo&) = default;
};

struct ActiveAppContext {
  std::optional<ActiveAppInfo> active_app;
  std::optional<std::string> active_character_id;  // never blank
};

struct ActiveAppContextState {
  PoisonSharedLock<ActiveAppContext> context;
};

}  // namespace talvex::activity
